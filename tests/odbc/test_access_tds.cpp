// The rights lookups end to end: a session Config, the real FreeTDS driver and
// the scripted TDS server, which records exactly what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access.hpp"
#include "core/db_prava.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::explicit_session;
using test::ScriptedServer;
namespace tds = test::tds;
using Texts = std::vector<std::string>;

json rows(const std::vector<std::vector<json>>& values, const std::string& column = "c") {
  json r = {{"columns", {column}}, {"rows", json::array()}};
  for (const auto& row : values) r["rows"].push_back(row);
  return r;
}

const json kNoSuchTable = tds::failure(208, "Invalid object name 'dbo.Tabx_Lumra_Deny'.");
const json kNoSuchColumn = tds::failure(207, "Invalid column name 'TableName'.");
const json kDenied = tds::failure(229, "The SELECT permission was denied on the object 'Tabx_Lumra_Deny'.");

TEST(ActiveUserTds, CountDecides) {
  struct Case {
    json reply;
    bool active;
  };
  const std::vector<Case> cases = {
      {rows({{"1"}}), true},
      {rows({{" 3 "}}), true},
      {rows({{1}}), true},
      {rows({{"0"}}), false},
      {rows({}), false},
      {rows({{nullptr}}), false},
      {rows({{"-1"}}), false},
      {rows({{"abc"}}), false},
      {rows({{"99999999999"}}), false},
      {kDenied, false},
      {tds::failure(208, "Invalid object name 'dbo.Tabx_Lumra_Users'."), false},
  };
  const std::string sql = active_user_sql("O'Brien");
  ScriptedServer server;
  for (const auto& c : cases) {
    server.set_script({{"rules", {tds::answer(sql, c.reply)}}});
    server.clear_records();
    EXPECT_EQ(is_active_user(explicit_session(server.address()), "O'Brien"), c.active) << c.reply.dump();
    EXPECT_EQ(is_active_user_task(explicit_session(server.address()), "O'Brien"), c.active) << c.reply.dump();
    EXPECT_EQ(server.batches(), Texts(2, sql));
  }
}

TEST(ActiveUserTds, UnreachableServerIsNotActive) {
  EXPECT_FALSE(is_active_user(explicit_session(test::unreachable_server_address()), "jnovak"));
}

TEST(DeniedTablesTds, PatternsInServerOrderAndEmptyOnFailure) {
  const std::string sql = denied_tables_sql("O'Brien");
  ScriptedServer server({{"rules", {tds::answer(sql, rows({{"TabMz*"}, {" TabRole "}, {"*"}}, "TableName"))}}});
  EXPECT_EQ(denied_tables(explicit_session(server.address()), "O'Brien"), (Texts{"TabMz*", " TabRole ", "*"}));
  EXPECT_EQ(server.batches(), Texts{sql});

  for (const json& failure : {kNoSuchTable, kDenied}) {
    server.set_script({{"rules", {tds::answer(sql, failure)}}});
    EXPECT_EQ(denied_tables(explicit_session(server.address()), "O'Brien"), Texts{}) << failure.dump();
  }
}

TEST(DeniedTablesTds, CheckedKeepsMissingTableOrColumnAndReportsOtherFailures) {
  const std::string sql = denied_tables_sql("jnovak");
  ScriptedServer server({{"rules", {tds::answer(sql, kNoSuchTable)}}});
  auto c = explicit_session(server.address());
  auto missing = denied_tables_checked(c, "jnovak");
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_EQ(*missing, Texts{});

  server.set_script({{"rules", {tds::answer(sql, kNoSuchColumn)}}});
  EXPECT_TRUE(denied_tables_checked(c, "jnovak").has_value());

  server.set_script({{"rules", {tds::answer(sql, kDenied)}}});
  auto denied = denied_tables_checked(c, "jnovak");
  ASSERT_FALSE(denied.has_value());
  EXPECT_NE(denied.error().text.find("Native error: 229"), std::string::npos) << denied.error().text;
  EXPECT_EQ(denied.error().text.find("heslo"), std::string::npos);
  EXPECT_FALSE(denied.error().connection) << "the server answered: it is reachable";

  EXPECT_FALSE(denied_tables_checked(explicit_session(test::unreachable_server_address()), "jnovak").has_value());
}

TEST(AllowedTablesTds, AccessModeSelectsTheAllowList) {
  const std::string mode_sql = access_mode_sql("O'Brien");
  const std::string list_sql = allowed_tables_sql("O'Brien");
  const json list = rows({{"TabFaktura"}, {"TabKmenZbozi"}}, "TableName");
  struct Case {
    json mode;
    AllowedTables expected;
    bool asks_list;
  };
  const std::vector<Case> cases = {
      {rows({{"vyber"}}, "AccessMode"), Texts{"TabFaktura", "TabKmenZbozi"}, true},
      {rows({{"  vyber\t"}}, "AccessMode"), Texts{"TabFaktura", "TabKmenZbozi"}, true},
      {rows({{"Vyber"}}, "AccessMode"), std::nullopt, false},
      {rows({{"vse"}}, "AccessMode"), std::nullopt, false},
      {rows({{nullptr}}, "AccessMode"), std::nullopt, false},
      {rows({}, "AccessMode"), std::nullopt, false},        // no row for the login
      {json{{"done", true}}, std::nullopt, false},          // no such column: the IF sends nothing back
      {kDenied, std::nullopt, false},
  };
  ScriptedServer server;
  for (const auto& c : cases) {
    server.set_script({{"rules", {tds::answer(mode_sql, c.mode), tds::answer(list_sql, list)}}});
    server.clear_records();
    EXPECT_EQ(allowed_tables(explicit_session(server.address()), "O'Brien"), c.expected) << c.mode.dump();
    EXPECT_EQ(server.batches(), (c.asks_list ? Texts{mode_sql, list_sql} : Texts{mode_sql})) << c.mode.dump();
  }
}

TEST(AllowedTablesTds, FailedListQueryIsTheEmptyAllowList) {
  const std::string mode_sql = access_mode_sql("jnovak");
  const std::string list_sql = allowed_tables_sql("jnovak");
  ScriptedServer server({{"rules", {tds::answer(mode_sql, rows({{"vyber"}})), tds::answer(list_sql, kDenied)}}});
  EXPECT_EQ(allowed_tables(explicit_session(server.address()), "jnovak"), AllowedTables{Texts{}});
  auto checked = allowed_tables_checked(explicit_session(server.address()), "jnovak");
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(*checked, AllowedTables{Texts{}});

  server.set_script({{"rules", {tds::answer(mode_sql, rows({{"vyber"}})), tds::answer(list_sql, rows({}))}}});
  EXPECT_EQ(allowed_tables(explicit_session(server.address()), "jnovak"), AllowedTables{Texts{}});
}

TEST(TableAccessTds, AllowListOrDenyPatterns) {
  const std::string login = "jnovak";
  const json deny = rows({{"TabMz*"}, {"TabUziv"}}, "TableName");
  {
    ScriptedServer server({{"rules",
                            {tds::answer(access_mode_sql(login), rows({{"vyber"}})),
                             tds::answer(allowed_tables_sql(login), rows({{"TabFaktura"}})),
                             tds::answer(denied_tables_sql(login), deny)}}});
    EXPECT_EQ(table_access(explicit_session(server.address()), login), TableAccess{TableAccess::Vyber{{"TabFaktura"}}});
    EXPECT_EQ(server.batches(), (Texts{access_mode_sql(login), allowed_tables_sql(login)}));
  }
  {
    ScriptedServer server(
        {{"rules", {tds::answer(access_mode_sql(login), rows({{"vse"}})), tds::answer(denied_tables_sql(login), deny)}}});
    EXPECT_EQ(table_access(explicit_session(server.address()), login), (TableAccess{TableAccess::Vse{{"TabMz*", "TabUziv"}}}));
    auto checked = table_access_checked(explicit_session(server.address()), login);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, (TableAccess{TableAccess::Vse{{"TabMz*", "TabUziv"}}}));
  }
  {
    // An empty login is looked up like any other; only the patterns of "*" apply.
    ScriptedServer server({{"rules", {tds::answer(access_mode_sql(""), rows({})), tds::answer(denied_tables_sql(""), rows({{"*"}}))}}});
    EXPECT_EQ(table_access(explicit_session(server.address()), ""), TableAccess{TableAccess::Vse{{"*"}}});
    EXPECT_EQ(server.batches(), (Texts{access_mode_sql(""), denied_tables_sql("")}));
  }
}

TEST(TableAccessTds, CheckedReportsAFailedModeOrDenyLookup) {
  const std::string login = "jnovak";
  {
    ScriptedServer server({{"rules", {tds::answer(access_mode_sql(login), kDenied)}}});
    EXPECT_FALSE(table_access_checked(explicit_session(server.address()), login).has_value());
    // The plain form reads the same failure as "no restrictions".
    EXPECT_EQ(table_access(explicit_session(server.address()), login), TableAccess{TableAccess::Vse{{}}});
  }
  {
    ScriptedServer server({{"rules", {tds::answer(access_mode_sql(login), rows({})), tds::answer(denied_tables_sql(login), kDenied)}}});
    EXPECT_FALSE(table_access_checked(explicit_session(server.address()), login).has_value());
  }
  {
    ScriptedServer server(
        {{"rules", {tds::answer(access_mode_sql(login), rows({})), tds::answer(denied_tables_sql(login), kNoSuchTable)}}});
    auto checked = table_access_checked(explicit_session(server.address()), login);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, TableAccess{TableAccess::Vse{{}}});
  }
  EXPECT_FALSE(table_access_checked(explicit_session(test::unreachable_server_address()), login).has_value());
}

// A lookup that never reached the server, or lost it, says so, worded as the
// runner words a failed connect; a statement the server refused does not.
TEST(LookupFailureTds, ConnectionFailuresAreToldApart) {
  const std::string login = "jnovak";
  const json healthy = json::array({tds::answer(active_user_sql(login), rows({{"1"}})),
                                    tds::answer(access_mode_sql(login), rows({{"vyber"}})),
                                    tds::answer(allowed_tables_sql(login), rows({{"TabA"}}))});
  auto with_first = [&](const std::string& sql, const json& reply) {
    json rules = healthy;
    rules.insert(rules.begin(), tds::answer(sql, reply));
    return json{{"rules", rules}};
  };
  struct Case {
    const char* what;
    json script;  // null: nothing listens at the address
    std::string password;
    bool connection;  // the failure is the connection's
    bool exact;       // and word for word the runner's (nothing was connected)
  };
  const std::vector<Case> cases = {
      {"no server", nullptr, "heslo", true, true},
      {"login refused", {{"rules", healthy}, {"refuse_logins", {"u1"}}}, "heslo", true, true},
      {"no connection string", {{"rules", healthy}}, std::string("he\0slo", 6), true, true},
      {"dropped after login", {{"rules", healthy}, {"drop_after_login", true}}, "heslo", true, false},
      {"reset after login", {{"rules", healthy}, {"drop_after_login", true}, {"drop_mode", "reset"}}, "heslo", true,
       false},
      {"mode lookup dropped", with_first(access_mode_sql(login), {{"drop", true}}), "heslo", true, false},
      {"allow-list lookup reset", with_first(allowed_tables_sql(login), {{"drop", "reset"}}), "heslo", true, false},
      {"mode lookup refused", with_first(access_mode_sql(login), kDenied), "heslo", false, false},
  };
  ScriptedServer server;
  for (const auto& c : cases) {
    std::string address = c.script.is_null() ? test::unreachable_server_address() : server.address();
    if (!c.script.is_null()) server.set_script(c.script);
    Config config = explicit_session(address, "DB1", "", "u1", c.password);
    auto access = table_access_checked(config, login);
    ASSERT_FALSE(access.has_value()) << c.what;
    const LookupFailure& failure = access.error();
    EXPECT_EQ(failure.connection.has_value(), c.connection) << c.what << ": " << failure.text;
    EXPECT_EQ(failure.text.find(c.password), std::string::npos) << c.what;
    if (!failure.connection) continue;
    EXPECT_EQ(failure.connection->find(c.password), std::string::npos) << c.what;
    if (c.exact) {
      EXPECT_EQ(*failure.connection, *run_query(config, "SELECT 1").error) << c.what;
    } else {
      EXPECT_TRUE(failure.connection->starts_with("Připojení: ")) << c.what << ": " << *failure.connection;
    }
  }
}

TEST(LookupFailureTds, ActiveUserCheckedReportsOnlyAMissingConnection) {
  const std::string sql = active_user_sql("jnovak");
  ScriptedServer server;
  struct Case {
    json reply;
    std::optional<bool> active;  // none: a connection failure
  };
  const std::vector<Case> cases = {
      {rows({{"1"}}), true},
      {rows({{"0"}}), false},
      {kDenied, false},
      {rows({{"abc"}}), false},
      {json{{"drop", true}}, std::nullopt},
      {json{{"drop", "reset"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    server.set_script({{"rules", {tds::answer(sql, c.reply)}}});
    auto active = is_active_user_checked(explicit_session(server.address()), "jnovak");
    if (c.active) {
      ASSERT_TRUE(active.has_value()) << c.reply.dump() << ": " << active.error().text;
      EXPECT_EQ(*active, *c.active) << c.reply.dump();
    } else {
      ASSERT_FALSE(active.has_value()) << c.reply.dump();
      EXPECT_TRUE(active.error().connection) << c.reply.dump();
    }
    // The plain form still reads every failure as "not active".
    EXPECT_EQ(is_active_user(explicit_session(server.address()), "jnovak"), c.active.value_or(false));
  }
  auto unreachable = is_active_user_checked(explicit_session(test::unreachable_server_address()), "jnovak");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().connection);
}

TEST(LookupFailureTds, PlainAllowListStillReadsALostListQueryAsEmpty) {
  const std::string login = "jnovak";
  ScriptedServer server({{"rules",
                          {tds::answer(access_mode_sql(login), rows({{"vyber"}})),
                           tds::answer(allowed_tables_sql(login), json{{"drop", true}})}}});
  EXPECT_EQ(allowed_tables(explicit_session(server.address()), login), AllowedTables{Texts{}});
}

}  // namespace
}  // namespace lumra
