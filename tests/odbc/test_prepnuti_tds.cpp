// Listing and switching databases end to end with the real FreeTDS driver:
// per-database scripts for the program installed with the user active,
// installed with the user inactive, not installed, and a database the login
// cannot open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prepnuti.hpp"
#include "core/access.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
using test::with_output;
namespace tds = test::tds;
using Texts = std::vector<std::string>;

json rule(const std::string& sql, const json& reply, const std::string& database) {
  return tds::answer(sql, reply, {{"database", database}});
}

const std::string kSchema(kAppSchemaSql);
const std::string kList(kListDatabasesSql);

json script(json listing = tds::column({"DbActive", "DbGone", "DbInactive", "DbPlain", " DbBlank "})) {
  json rules = json::array({
      rule(kList, listing, "DbActive"),
      rule(kSchema, tds::int_column({1}), "DbActive"),
      rule(active_user_sql("jnovak"), tds::int_column({1}), "DbActive"),
      rule(kSchema, tds::column({" 1 "}), "DbInactive"),
      rule(active_user_sql("jnovak"), tds::int_column({0}), "DbInactive"),
      rule(kSchema, tds::int_column({0}), "DbPlain"),
      rule(kSchema, tds::int_column({1}), " DbBlank "),
      rule(active_user_sql("jnovak"), tds::int_column({1}), " DbBlank "),
  });
  return {{"rules", rules}, {"databases", {"DbActive", "DbInactive", "DbPlain", " DbBlank "}}};
}

CommandEnv env_for(const std::string& server, const std::string& database, const std::string& login) {
  return test::session_env(test::explicit_session(server, database), login, R"({"TableName":"T"})");
}

TEST(ListDatabasesTds, OnlyTheProgramsDatabasesWithTheUsersRights) {
  ScriptedServer server(script());
  // The current database spelled in other case is still the current one.
  CommandEnv env = env_for(server.address(), "dbactive", "jnovak");
  auto r = cmd::session_list_databases(env);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(),
            R"([{"name":"DbActive","current":true,"allowed":true},{"name":"DbInactive","current":false,"allowed":false},)"
            R"({"name":" DbBlank ","current":false,"allowed":true}])");
  // The current database is taken without a query; DbGone cannot be opened.
  EXPECT_EQ(server.batches(), (Texts{kList, kSchema, active_user_sql("jnovak"), kSchema, kSchema,
                                     active_user_sql("jnovak")}));
}

TEST(ListDatabasesTds, WithoutALoginEveryInstalledDatabaseIsAllowed) {
  ScriptedServer server(script());
  CommandEnv env = env_for(server.address(), "DbActive", "");
  auto r = cmd::session_list_databases(env);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(),
            R"([{"name":"DbActive","current":true,"allowed":true},{"name":"DbInactive","current":false,"allowed":true},)"
            R"({"name":" DbBlank ","current":false,"allowed":true}])");
  EXPECT_EQ(server.batches(), (Texts{kList, kSchema, kSchema, kSchema}));
}

TEST(ListDatabasesTds, CurrentDatabaseIsListedEvenWithoutTheSchemaAndFailuresGiveAnEmptyList) {
  ScriptedServer server(script(tds::column({"DbActive", "DbPlain"})));
  CommandEnv plain = env_for(server.address(), "DbActive", "jnovak");
  plain.state->with([](AppState& s) { s.current_config.database = "DbPlain"; });
  // Listing runs in DbPlain now, which has no listing rule: the failure gives [].
  auto empty = cmd::session_list_databases(plain);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->dump(), "[]");

  json s = script(tds::column({"DbActive", "DbPlain"}));
  s["rules"].push_back(rule(kList, tds::column({"DbActive", "DbPlain"}), "DbPlain"));
  server.set_script(s);
  server.clear_records();
  auto r = cmd::session_list_databases(plain);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(),
            R"([{"name":"DbActive","current":false,"allowed":true},{"name":"DbPlain","current":true,"allowed":true}])");
  // DbActive is checked; DbPlain, the current one, is not.
  EXPECT_EQ(server.batches(), (Texts{kList, kSchema, active_user_sql("jnovak")}));

  CommandEnv unreachable = env_for(test::unreachable_server_address(), "DbActive", "jnovak");
  EXPECT_EQ(cmd::session_list_databases(unreachable)->dump(), "[]");
}

TEST(SwitchDatabaseTds, RefusedWhereTheProgramIsMissingOrTheUserInactive) {
  ScriptedServer server(script());
  struct Case {
    std::string database;
    Texts batches;
  };
  for (const Case& c : std::vector<Case>{{"DbInactive", {kSchema, active_user_sql("jnovak")}},
                                         {"DbPlain", {kSchema}},
                                         {"DbGone", {}},
                                         {"DbInactive ", {}}}) {
    SCOPED_TRACE(c.database);
    server.clear_records();
    CommandEnv env = env_for(server.address(), "DbActive", "jnovak");
    auto [r, out] = with_output([&] { return cmd::session_switch_database(env, c.database); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kCannotSwitch);
    EXPECT_EQ(out, "");
    EXPECT_EQ(server.batches(), c.batches);
    AppState s = env.state->snapshot();
    EXPECT_EQ(s.current_config.database, "DbActive");
    EXPECT_EQ(s.context_text, R"({"TableName":"T"})");
  }
}

TEST(SwitchDatabaseTds, SwitchMovesTheSessionEmptiesTheContextAndKeepsTheLogin) {
  ScriptedServer server(script());
  CommandEnv env = env_for(server.address(), "DbActive", "jnovak");
  env.state->with([](AppState& s) { s.session = Pripojeni{"u1", "heslo", false, "DbActive"}; });
  // The name is used with its blanks, in the test, the state and the log.
  auto [r, out] = with_output([&] { return cmd::session_switch_database(env, " DbBlank "); });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(out, "[relace] přepnutí databáze:  DbBlank \n");
  EXPECT_EQ(server.batches(), (Texts{kSchema, active_user_sql("jnovak")}));
  for (const auto& login : server.logins()) EXPECT_EQ(login["database"], " DbBlank ");
  AppState s = env.state->snapshot();
  EXPECT_EQ(s.current_config.database, " DbBlank ");
  EXPECT_EQ(s.session->database, " DbBlank ");
  EXPECT_EQ(s.session->db_pass, "heslo");
  EXPECT_EQ(s.base_config.database, "DbActive");
  EXPECT_EQ(s.user_login, "jnovak");
  EXPECT_EQ(s.context_text, "");

  // Without a login any installed database will do.
  CommandEnv anonymous = env_for(server.address(), "DbActive", "");
  server.clear_records();
  auto [ok, ok_out] = with_output([&] { return cmd::session_switch_database(anonymous, "DbInactive"); });
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok_out, "[relace] přepnutí databáze: DbInactive\n");
  EXPECT_EQ(server.batches(), Texts{kSchema});
  EXPECT_FALSE(anonymous.state->snapshot().session.has_value());
}

}  // namespace
}  // namespace lumra
