// The ERP hand-over end to end: the start-up thread and refresh_context with
// the real FreeTDS driver against per-database scripts of the scripted server
// (program installed with the user active, installed with the user inactive,
// not installed). Every test checks exactly what the server received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/kontext.hpp"
#include "app/queries.hpp"
#include "core/access.hpp"
#include "core/sql_login.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Texts = std::vector<std::string>;

const std::string kNotAllowed = "Nemáte oprávnění používat Lumra. Obraťte se na správce systému.";
const std::string kScreen = R"({"TableName":"TabKmenZbozi","BrowseID":11,"Filtr":"Název LIKE N'Š%'"})";
const std::string kScreenWithIds =
    R"({"BrowseID":11,"Filtr":"Název LIKE N'Š%'","RecordIDs":[12,7],"TableName":"TabKmenZbozi"})";

json pair_rows(const std::vector<std::pair<json, json>>& values) {
  json r = {{"columns", {"Login", "Context"}}, {"rows", json::array()}};
  for (const auto& [a, b] : values) r["rows"].push_back(json::array({a, b}));
  return r;
}
json rule(const std::string& sql, const json& reply, const std::string& database = "") {
  return tds::answer(sql, reply, database.empty() ? json::object() : json{{"database", database}});
}
const json kNoContextTable = tds::failure(208, "Invalid object name 'dbo.Tabx_Lumra_Context'.");

// One database's hand-over as the server answers it.
struct HandOverDb {
  std::string database;
  std::string id = "41";
  json unprocessed = tds::column({"41"});
  json latest = tds::column({"41"});
  json claim = tds::int_column({1}, "Claimed");
  json row = pair_rows({{"jnovak", kScreen}});
  json ids = tds::column({" 12 ", "+7", "x", ""});
  json active = tds::int_column({1});
  std::string login = "jnovak";

  void add_to(json& rules) const {
    for (const json& r :
         {rule(std::string(kUnprocessedContextSql), unprocessed, database),
          rule(std::string(kLatestContextSql), latest, database), rule(claim_context_sql(41), claim, database),
          rule(context_row_sql(id), row, database), rule(context_record_ids_sql(id), ids, database),
          rule(active_user_sql(login), active, database)})
      rules.push_back(r);
  }
  // What a start-up pass sends when the ID parses.
  Texts startup_batches() const {
    return {std::string(kUnprocessedContextSql), claim_context_sql(41), context_row_sql(id),
            context_record_ids_sql(id), active_user_sql(login)};
  }
};

HandOverDb installed_active() { return {.database = "DbActive"}; }
HandOverDb installed_inactive() {
  HandOverDb db{.database = "DbInactive"};
  db.active = tds::int_column({0});
  return db;
}

json script(const std::vector<HandOverDb>& dbs, const std::vector<json>& extra = {}) {
  json rules = json::array();
  for (const auto& db : dbs) db.add_to(rules);
  // The program is not installed here: none of its tables exist.
  for (const std::string& sql : {std::string(kUnprocessedContextSql), std::string(kLatestContextSql)})
    rules.push_back(rule(sql, kNoContextTable, "DbPlain"));
  for (const auto& r : extra) rules.push_back(r);
  return {{"rules", rules}, {"databases", {"DbActive", "DbInactive", "DbPlain"}}};
}

struct Launch {
  CommandEnv env;
  Config config;
};

// State as after a launch from the ERP with the database on the command line.
Launch launch(const std::string& server, const std::string& database, bool z_tramoru = true) {
  Launch l;
  l.config = test::explicit_session(server, database);
  l.env.state = make_state(l.config, z_tramoru);
  return l;
}

std::string run_startup(const Launch& l) {
  testing::internal::CaptureStdout();
  startup_context_thread(l.config.clone(), l.env.state);
  return testing::internal::GetCapturedStdout();
}

TEST(StartupHandOverTds, ClaimsTheNewestRowAndStoresTheActiveUsersContext) {
  auto db = installed_active();
  ScriptedServer server(script({db}));
  Launch l = launch(server.address(), "DbActive");
  EXPECT_EQ(run_startup(l), "");
  l.env.state->wait_for_handover();  // marked done
  AppState s = l.env.state->snapshot();
  EXPECT_EQ(s.user_login, "jnovak");
  EXPECT_EQ(s.context_text, kScreenWithIds);
  EXPECT_EQ(server.batches(), db.startup_batches());
}

TEST(StartupHandOverTds, InactiveUserGetsUnauthorizedAndQueriesAreRefused) {
  auto db = installed_inactive();
  ScriptedServer server(script({db}, {rule("SELECT 1 AS a", tds::column({"1"}, "a"))}));
  Launch l = launch(server.address(), "DbInactive");
  EXPECT_EQ(run_startup(l), "");
  AppState s = l.env.state->snapshot();
  EXPECT_EQ(s.user_login, "");
  EXPECT_EQ(s.context_text, "UNAUTHORIZED");
  EXPECT_EQ(server.batches(), db.startup_batches());

  server.clear_records();
  testing::internal::CaptureStdout();
  auto r = cmd::run_sql(l.env, "SELECT 1 AS a");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error"], kNotAllowed);
  EXPECT_EQ((*r)["error_stage"], "not_sent");
  EXPECT_EQ((*r)["refusal"], true);
  EXPECT_EQ(server.batches(), Texts{});

  // refresh_context reads the row again and refuses it the same way.
  auto refreshed = cmd::refresh_context(l.env);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error(), "UNAUTHORIZED");
  EXPECT_EQ(server.batches(), (Texts{std::string(kLatestContextSql), context_row_sql("41"),
                                     context_record_ids_sql("41"), active_user_sql("jnovak")}));
}

TEST(StartupHandOverTds, QueriesWaitForTheHandOverToFinish) {
  auto db = installed_inactive();
  json s = script({db}, {rule("SELECT 1 AS a", tds::column({"1"}, "a"))});
  for (auto& r : s["rules"])
    if (r["sql"] == active_user_sql("jnovak")) r["delay_ms"] = 300;
  ScriptedServer server(s);
  Launch l = launch(server.address(), "DbInactive");
  std::thread handover(startup_context_thread, l.config.clone(), l.env.state);
  testing::internal::CaptureStdout();
  auto r = cmd::run_sql(l.env, "SELECT 1 AS a");
  testing::internal::GetCapturedStdout();
  handover.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error"], kNotAllowed);
  Texts batches = server.batches();
  EXPECT_EQ(std::count(batches.begin(), batches.end(), "SELECT 1 AS a"), 0);
}

TEST(StartupHandOverTds, NothingToHandOverStoresAndLogsNothing) {
  struct Case {
    std::string name;
    std::string database;
    json unprocessed;
  };
  for (const Case& c : std::vector<Case>{{"not installed", "DbPlain", nullptr},
                                         {"no unprocessed row", "DbActive", tds::column({})},
                                         {"empty ID", "DbActive", tds::column({""})},
                                         {"NULL ID", "DbActive", tds::column({nullptr})}}) {
    SCOPED_TRACE(c.name);
    auto db = installed_active();
    if (!c.unprocessed.is_null()) db.unprocessed = c.unprocessed;
    ScriptedServer server(script({db}));
    Launch l = launch(server.address(), c.database);
    l.env.state->with([](AppState& s) { s.context_text = "before"; });
    EXPECT_EQ(run_startup(l), "");
    l.env.state->wait_for_handover();
    EXPECT_EQ(l.env.state->snapshot().context_text, "before");
    EXPECT_EQ(server.batches(), Texts{std::string(kUnprocessedContextSql)});
  }
  // An unreachable server: the same, and the mark still comes.
  Launch l = launch(test::unreachable_server_address(), "DbActive");
  EXPECT_EQ(run_startup(l), "");
  l.env.state->wait_for_handover();
  EXPECT_EQ(l.env.state->snapshot().user_login, "");
}

TEST(StartupHandOverTds, ClaimOutcomesAreLoggedAndTheRowIsReadAnyway) {
  struct Case {
    std::string name;
    json claim;
    std::string log_start;
  };
  const std::vector<Case> cases = {
      {"claimed in the meantime", tds::column({"0"}, "Claimed"), "[kontext] řádek 41 už byl označený jako zpracovaný\n"},
      {"no row", tds::column({}, "Claimed"), "[kontext] řádek 41 už byl označený jako zpracovaný\n"},
      {"blank one", tds::column({" 1 "}, "Claimed"), ""},
      {"procedure missing", tds::failure(2812, "Could not find stored procedure 'dbo.epx_Lumra_ClaimContext'."),
       "[kontext] označení řádku 41 selhalo, kontext se čte i tak: SQL: "},
      {"no permission", tds::failure(229, "The EXECUTE permission was denied on the object 'epx_Lumra_ClaimContext'."),
       "[kontext] označení řádku 41 selhalo, kontext se čte i tak: SQL: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = installed_active();
    db.claim = c.claim;
    ScriptedServer server(script({db}));
    Launch l = launch(server.address(), "DbActive");
    std::string out = run_startup(l);
    if (c.log_start.empty()) EXPECT_EQ(out, "");
    else EXPECT_THAT(out, StartsWith(c.log_start));
    if (c.claim.contains("error")) {
      EXPECT_THAT(out, HasSubstr(c.claim["error"]["message"].get<std::string>()));
      EXPECT_THAT(out, HasSubstr("Native error: " + std::to_string(c.claim["error"]["number"].get<int>())));
      EXPECT_EQ(out.find("heslo"), std::string::npos);
    }
    EXPECT_EQ(l.env.state->snapshot().context_text, kScreenWithIds);
    EXPECT_EQ(server.batches(), db.startup_batches());
  }
}

TEST(StartupHandOverTds, IdTextIsInsertedAsReturned) {
  // Blanks around the ID: the claim gets the number, the reads the text.
  auto db = installed_active();
  db.unprocessed = tds::column({" 41 "});
  db.id = " 41 ";
  ScriptedServer server(script({db}));
  Launch l = launch(server.address(), "DbActive");
  EXPECT_EQ(run_startup(l), "");
  EXPECT_EQ(server.batches(), db.startup_batches());
  EXPECT_EQ(l.env.state->snapshot().user_login, "jnovak");

  // An ID that is no number is not claimed; the failure names it.
  db.unprocessed = tds::column({"4x"});
  db.id = "4x";
  server.set_script(script({db}));
  server.clear_records();
  Launch again = launch(server.address(), "DbActive");
  EXPECT_EQ(run_startup(again),
            "[kontext] označení řádku 4x selhalo, kontext se čte i tak: ID kontextu není číslo: 4x\n");
  EXPECT_EQ(server.batches(), (Texts{std::string(kUnprocessedContextSql), context_row_sql("4x"),
                                     context_record_ids_sql("4x"), active_user_sql("jnovak")}));
}

TEST(StartupHandOverTds, RecordNumbersAndContextTextCases) {
  struct Case {
    std::string name;
    json row;
    json ids;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ids query fails", pair_rows({{"jnovak", kScreen}}), tds::failure(208, "Invalid object name 'x'."), kScreen},
      {"no ids", pair_rows({{"jnovak", kScreen}}), tds::column({}), kScreen},
      {"not JSON", pair_rows({{"jnovak", "TabKmenZbozi;11"}}), tds::column({"1"}), "TabKmenZbozi;11"},
      {"JSON array", pair_rows({{"jnovak", "[1,2]"}}), tds::column({"1"}), "[1,2]"},
      {"NULL context", pair_rows({{"jnovak", nullptr}}), tds::column({"1"}), ""},
      {"RecordIDs replaced", pair_rows({{"jnovak", R"({"RecordIDs":[99],"T":1})"}}), tds::column({"5", "6"}),
       R"({"RecordIDs":[5,6],"T":1})"},
      {"first row only", pair_rows({{"jnovak", "a"}, {"other", "b"}}), tds::column({}), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = installed_active();
    db.row = c.row;
    db.ids = c.ids;
    ScriptedServer server(script({db}));
    Launch l = launch(server.address(), "DbActive");
    run_startup(l);
    EXPECT_EQ(l.env.state->snapshot().context_text, c.expected);
    EXPECT_EQ(l.env.state->snapshot().user_login, "jnovak");
  }
  // No row for the ID: nothing to hand over.
  auto db = installed_active();
  db.row = pair_rows({});
  ScriptedServer server(script({db}));
  Launch l = launch(server.address(), "DbActive");
  run_startup(l);
  EXPECT_EQ(l.env.state->snapshot().context_text, "");
  EXPECT_EQ(server.batches(), (Texts{std::string(kUnprocessedContextSql), claim_context_sql(41), context_row_sql("41")}));
}

TEST(RefreshContextTds, SecondLaunchReadsTheNewestRowAgainAndStoresIt) {
  auto db = installed_active();
  ScriptedServer server(script({db}));
  Launch l = launch(server.address(), "DbActive");
  run_startup(l);
  server.clear_records();

  // Right after the claim, the same row again.
  auto same = cmd::refresh_context(l.env);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(*same, kScreenWithIds);
  EXPECT_EQ(server.batches(), (Texts{std::string(kLatestContextSql), context_row_sql("41"),
                                     context_record_ids_sql("41"), active_user_sql("jnovak")}));

  // The ERP stored a newer row for another user before the second launch.
  HandOverDb newer = installed_active();
  newer.latest = tds::column({"42"});
  newer.id = "42";
  newer.login = "O'Brien";
  newer.row = pair_rows({{"O'Brien", R"({"TableName":"TabCisOrg"})"}});
  newer.ids = tds::column({"3"});
  server.set_script(script({newer}));
  server.clear_records();
  auto fresh = cmd::refresh_context(l.env);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(*fresh, R"({"RecordIDs":[3],"TableName":"TabCisOrg"})");
  EXPECT_EQ(fresh->dump(), R"("{\"RecordIDs\":[3],\"TableName\":\"TabCisOrg\"}")");
  AppState s = l.env.state->snapshot();
  EXPECT_EQ(s.user_login, "O'Brien");
  EXPECT_EQ(s.context_text, R"({"RecordIDs":[3],"TableName":"TabCisOrg"})");
  EXPECT_EQ(server.batches().back(), active_user_sql("O'Brien"));
}

TEST(RefreshContextTds, NoContextLeavesTheStateAlone) {
  ScriptedServer server(script({installed_active()}));
  for (const std::string database : {"DbPlain", "DbActive"}) {
    if (database == "DbActive") {
      auto db = installed_active();
      db.latest = tds::column({});
      server.set_script(script({db}));
    }
    server.clear_records();
    Launch l = launch(server.address(), database, false);
    l.env.state->with([](AppState& s) {
      s.user_login = "sa";
      s.context_text = "keep";
    });
    auto r = cmd::refresh_context(l.env);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no_context");
    EXPECT_EQ(l.env.state->snapshot().context_text, "keep");
    EXPECT_EQ(l.env.state->snapshot().user_login, "sa");
    EXPECT_EQ(server.batches(), Texts{std::string(kLatestContextSql)});
  }
}

TEST(StartupHandOverTds, StartUpConfigFromTheSettingsFilesUsesTheDerivedLogin) {
  auto db = installed_active();
  ScriptedServer server(script({db}, {rule("SELECT 1", tds::int_column({1}))}));
  test::TempDir exe;
  exe.write("Tramor.INI", "[sqlserver]\nserver=" + server.address() + "\n");
  exe.write("Lumra.ini", "[lumra]\ntoken=TOKEN-1\n");
  Config config = load_config(exe.path(), std::string("DbActive"), std::nullopt);
  StateHandle state = make_state(config, true);
  testing::internal::CaptureStdout();
  startup_context_thread(config.clone(), state);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state->snapshot().user_login, "jnovak");
  const std::string derived = derive_sql_login("TOKEN-1").login;
  for (const auto& login : server.logins()) {
    EXPECT_EQ(login["user"], derived);
    EXPECT_EQ(login["database"], "DbActive");
  }
  Texts batches = server.batches();
  std::erase(batches, "SELECT 1");  // the once-per-run credential probe
  EXPECT_EQ(batches, db.startup_batches());
}

}  // namespace
}  // namespace lumra
