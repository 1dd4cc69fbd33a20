// The guarded query commands end to end: the command bodies with a shared
// state, the real FreeTDS driver and the scripted TDS server. Every refusal
// is checked against what the server received: a refused query never gets
// there, only the rights lookups that decided it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "entry/commands.hpp"
#include "app/queries.hpp"
#include "app/runtime.hpp"
#include "core/access.hpp"
#include "core/db_prava.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

// Drives run_sql, run_action_sql and the two table-list commands through a CommandEnv pointed at a
// ScriptedServer. The server's script is built from a Rights value plus extra answers for the
// query under test. Each test compares three things: the command's JSON answer, the log text
// captured by with_output, and the ordered batches the server recorded. That pins both the order
// of the rights lookups and the absence of a refused query. Tests that reuse one server swap
// scripts with set_script and call clear_records before each case. The last test dispatches
// commands through a Runtime against SilentServer, a listener that accepts connections but never
// replies.
LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::ScriptedServer;
using test::with_output;
namespace tds = test::tds;
using ::testing::HasSubstr;
using Texts = std::vector<std::string>;

// Answer text for an inactive user or an UNAUTHORIZED context, on both the read and the write
// road; kNotAllowedLog is the log line that goes with it.
const std::string kNotAllowed = "Nemáte oprávnění používat Lumra. Obraťte se na správce systému.";
const std::string kNotAllowedLog = "[guard] dotaz odmítnut, uživatel nemá Lumra povolenou\n";
// Answer text for table refusals, used both when a table is outside the rights and when the rights
// cannot be read.
const std::string kOutsideRights =
    "K těmhle datům nemáš v Lumra přístup. Kdo se k čemu dostane, nastavuje správce systému — když je k práci "
    "potřebuješ, řekni si mu o ně.";

// The rights of one login as the scripted server answers them.
struct Rights {
  // Tests replace this with an empty login or a login containing a quote, to check how each
  // lookup's SQL is built from it.
  std::string login = "jnovak";
  // Answer to the active-user lookup: a single 1 lets the user through, while 0, no row or a
  // server failure all refuse with kNotAllowed.
  json active = tds::int_column({1});
  // Answer to the mode lookup: "vyber" makes the read guard fetch the allowed list, and any other
  // answer, the default "vse" included, makes it fetch the denied list.
  json mode = tds::column({"vse"});
  // Empty by default, so whichever list is fetched names no tables.
  json allowed = tds::column({});
  json denied = tds::column({});

  // Pairs the exact SQL that the rights functions build for login with the answer held in the
  // matching field, so changing one field changes only that lookup's answer.
  json rules() const {
    return json::array({tds::answer(active_user_sql(login), active), tds::answer(access_mode_sql(login), mode),
                        tds::answer(allowed_tables_sql(login), allowed), tds::answer(denied_tables_sql(login), denied)});
  }
  // The lookups a read query with tables sends, in order.
  Texts lookups() const {
    Texts out;
    // An empty login skips the active-user lookup, while the mode lookup is sent for every login.
    if (!login.empty()) out.push_back(active_user_sql(login));
    out.push_back(access_mode_sql(login));
    // Only the list the mode selects is fetched; for the default rights the lookups are active
    // user, mode, then denied list.
    out.push_back(mode == tds::column({"vyber"}) ? allowed_tables_sql(login) : denied_tables_sql(login));
    return out;
  }
};

// With no extra answers, a query that gets past the guard has nothing scripted, which tests use
// where the query must never be sent.
json script(const Rights& rights, const std::vector<json>& extra = {}) {
  json all = rights.rules();
  for (const auto& r : extra) all.push_back(r);
  return {{"rules", all}};
}

// All sessions share database DB1 and the same token; only the server address differs.
Config session(const std::string& server) { return test::explicit_session(server, "DB1", "tok"); }

// A command environment over a fresh state; the exe folder holds a
// Lumra.ini that names the same server as the state's Config.
class Env {
 public:
  Env(const std::string& server, const std::string& login, const std::string& context = "") {
    // Lumra.ini repeats the session's server, so a blank server is blank in both places and the
    // missing-server message is the one that comes back.
    folder_.write("Lumra.ini", "[lumra]\ndatabase=DB1\n\n[sqlserver]\nserver=" + server + "\n");
    env_ = test::session_env(session(server), login, context);
    // Set after session_env so the command looks for its ini files in this temporary folder;
    // folder_ is declared before env_, so it outlives env_.
    env_.exe_folder = folder_.path();
  }
  // Lets tests pass *env where a command takes a CommandEnv.
  const CommandEnv& operator*() const { return env_; }
  const CommandEnv* operator->() const { return &env_; }

 private:
  test::TempDir folder_;
  CommandEnv env_;
};

// Every query command answers with these four keys: error and error_stage are null when rows come
// back, and refusal separates a rights refusal from other failures.
ordered_json answer(const std::string& result, const json& error, const json& stage, bool refusal) {
  ordered_json j;
  j["result"] = result;
  j["error"] = error;
  j["error_stage"] = stage;
  j["refusal"] = refusal;
  return j;
}
// Rows come back as tab-separated text, a header line and then one line per row, e.g.
// "Nazev\tCena\nŠroub M6\t1.50\n".
ordered_json rows_answer(const std::string& text) { return answer(text, nullptr, nullptr, false); }
// A refusal never reaches the server, so its stage is always "not_sent"; refusal is true for
// rights refusals and false for refusals about the shape of the query.
ordered_json refused(const std::string& text, bool refusal) { return answer("", text, "not_sent", refusal); }

const char* kQuery = "SELECT Nazev, Cena FROM TabKmenZbozi WHERE ID = 1";

TEST(RunSqlTds, PermittedQueryReturnsItsRowsAfterTheRightsLookups) {
  Rights rights;
  // Neither pattern matches TabKmenZbozi, so the query passes after the lookups.
  rights.denied = tds::column({"TabMz*", "TabUziv"});
  ScriptedServer server(script(rights, {tds::answer(kQuery, tds::rows({"Nazev", "Cena"}, {{"Šroub M6", "1.50"}}))}));
  Env env(server.address(), rights.login);
  auto [r, out] = with_output([&] { return cmd::run_sql(*env, kQuery); });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, rows_answer("Nazev\tCena\nŠroub M6\t1.50\n"));
  // The server must see active user, mode and denied-list lookups, then the query itself, in that
  // order.
  Texts expected = rights.lookups();
  expected.push_back(kQuery);
  EXPECT_EQ(server.batches(), expected);
  EXPECT_EQ(out, "");
}

TEST(RunSqlTds, QueryTextIsSentExactlyAsGiven) {
  // A semicolon inside a literal, DELETE inside a line comment and a semicolon inside a block
  // comment: the guard must see one SELECT, and the text must reach the server byte for byte.
  const std::string query = "SELECT 'x;y' AS a -- DELETE\n FROM TabA /* ; */";
  Rights rights;
  ScriptedServer server(script(rights, {tds::answer(query, tds::rows({"a"}, {{"x;y"}}))}));
  Env env(server.address(), rights.login);
  auto r = cmd::run_sql(*env, query);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, rows_answer("a\nx;y\n"));
  EXPECT_EQ(server.batches().back(), query);
}

TEST(RunSqlTds, ReadGuardRefusesFirstWithAllProblems) {
  Rights rights;
  ScriptedServer server(script(rights));
  Env env(server.address(), rights.login, "UNAUTHORIZED");
  // The shape check runs before the context check, so even with an UNAUTHORIZED context the answer
  // names both problems and nothing is sent.
  auto [r, out] = with_output([&] { return cmd::run_sql(*env, "SELECT 1; DELETE FROM TabA"); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, refused("Dotaz nesmí do databáze — víc příkazů v jedné dávce, DELETE. Lumra smí jen číst, a to "
                        "jedním dotazem SELECT.",
                        false));
  EXPECT_EQ(out, "[guard] LMR288 čtecí dotaz odmítnut: víc příkazů v jedné dávce, DELETE\n");
  EXPECT_EQ(server.batches(), Texts{});
}

TEST(RunSqlTds, MissingServerComesBeforeTheContext) {
  // A blank or whitespace-only server wins over the UNAUTHORIZED context: the missing-server
  // message comes back and nothing is logged.
  for (const std::string server : {"", "  \t"}) {
    Env env(server, "jnovak", "UNAUTHORIZED");
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, kQuery); });
    ASSERT_TRUE(r.has_value());
    // The message names the exe folder, so it is built from each Env's own temporary path.
    const std::string no_server = "Lumra neví, na kterém SQL Serveru Tramor běží: vedle programu (ve složce " +
                                  env->exe_folder.string() +
                                  ") ani o složku výš není soubor Tramor.INI a server není uvedený ani v Lumra.ini. "
                                  "Ozvěte se prosím správci.";
    EXPECT_EQ(*r, refused(no_server, false));
    EXPECT_EQ(out, "");
  }
}

TEST(RunSqlTds, UnauthorizedContextIsRefusedBeforeAnyLookup) {
  Rights rights;
  ScriptedServer server(script(rights, {tds::answer(kQuery, tds::column({"1"}))}));
  Env env(server.address(), rights.login, "UNAUTHORIZED");
  auto [r, out] = with_output([&] { return cmd::run_sql(*env, kQuery); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, refused(kNotAllowed, true));
  EXPECT_EQ(out, kNotAllowedLog);
  EXPECT_EQ(server.batches(), Texts{});

  // Only the exact word counts.
  Env lower(server.address(), rights.login, "unauthorized");
  auto passed = cmd::run_sql(*lower, kQuery);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(*passed, rows_answer("c\n1\n"));
}

TEST(RunSqlTds, InactiveUserIsRefusedAfterTheActiveUserLookupOnly) {
  // Zero, no row, a missing table (208) and a permission failure (229) are all treated as an
  // inactive user.
  for (const json& inactive : {tds::int_column({0}), tds::int_column({}), tds::failure(208, "Invalid object name 'dbo.Tabx_Lumra_Users'."),
                               tds::failure(229, "The SELECT permission was denied.")}) {
    Rights rights;
    rights.login = "O'Brien";
    rights.active = inactive;
    ScriptedServer server(script(rights, {tds::answer(kQuery, tds::column({"1"}))}));
    Env env(server.address(), rights.login);
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, kQuery); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, refused(kNotAllowed, true)) << inactive.dump();
    EXPECT_EQ(out, kNotAllowedLog);
    // Only the active-user lookup is sent; the mode lookup, the list lookups and the query are
    // skipped.
    EXPECT_EQ(server.batches(), Texts{active_user_sql("O'Brien")});
  }
}

TEST(RunSqlTds, TablesOutsideTheRightsAreNamedInTheLogInQueryOrder) {
  Rights rights;
  // Whitespace around a pattern is ignored, so " TabUziv " still denies TabUziv.
  rights.denied = tds::column({"TabMz*", " TabUziv "});
  // dbo.TabUziv matches with its schema, tabmzdyx matches TabMz* despite its case, and
  // TabKmenZbozi matches nothing.
  const std::string query = "SELECT * FROM dbo.TabUziv u JOIN TabKmenZbozi k ON 1 = 1 JOIN tabmzdyx m ON 1 = 1";
  ScriptedServer server(script(rights, {tds::answer(query, tds::column({"1"}))}));
  Env env(server.address(), rights.login);
  auto [r, out] = with_output([&] { return cmd::run_sql(*env, query); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, refused(kOutsideRights, true));
  // The log names the refused tables as written and in query order, while the answer names none of
  // them.
  EXPECT_EQ(out, "[guard] dotaz odmítnut, mimo práva: TabUziv, tabmzdyx\n");
  EXPECT_EQ(server.batches(), rights.lookups());
}

TEST(RunSqlTds, DenyPatternsWithStars) {
  struct Case {
    std::vector<std::string> patterns;
    std::string table;
    bool refused;
  };
  // TabMz* matches any name with that prefix, ignoring case, and TabM is too short to match. A
  // lone * denies every user table, hvw_ views included. A star inside a pattern is no wildcard:
  // Tab*X lets TabAX through and denies only the bracketed name Tab*X. An empty list denies
  // nothing.
  const std::vector<Case> cases = {
      {{"TabMz*"}, "TabMzdy", true},     {{"TabMz*"}, "tabmzdyx", true}, {{"TabMz*"}, "TabM", false},
      {{"*"}, "TabCokoliv", true},       {{"*"}, "hvw_Lumra_Zbozi", true}, {{"Tab*X"}, "TabAX", false},
      {{"Tab*X"}, "[Tab*X]", true},      {{}, "TabCokoliv", false},
      // Characters an older collation ignores do not hide a denied table.
      {{"TabMz*"}, "[\u2098TabMzdy]", true}, {{"TabUziv"}, "[TabUziv\u200b]", true},
  };
  Rights rights;
  ScriptedServer server;
  Env env(server.address(), rights.login);
  for (const auto& c : cases) {
    // One Env and server are reused: the patterns and script are replaced per case, and
    // clear_records empties the batch log so each case is checked on its own.
    rights.denied = tds::column(std::vector<json>(c.patterns.begin(), c.patterns.end()));
    const std::string query = "SELECT 1 AS a FROM " + c.table;
    server.set_script(script(rights, {tds::answer(query, tds::rows({"a"}, {{"1"}}))}));
    server.clear_records();
    auto r = cmd::run_sql(*env, query);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.refused ? refused(kOutsideRights, true) : rows_answer("a\n1\n")) << c.table;
    Texts expected = rights.lookups();
    // A refused case must stop after the lookups, so its query must not appear among the batches.
    if (!c.refused) expected.push_back(query);
    EXPECT_EQ(server.batches(), expected) << c.table;
  }
}

TEST(RunSqlTds, SystemViewsPassEveryDenyPattern) {
  Rights rights;
  // Even the catch-all pattern leaves sys and INFORMATION_SCHEMA objects readable.
  rights.denied = tds::column({"*"});
  const std::string query = "SELECT name FROM sys.objects o JOIN INFORMATION_SCHEMA.TABLES t ON t.TABLE_NAME = o.name";
  ScriptedServer server(script(rights, {tds::answer(query, tds::rows({"name"}, {{"TabA"}}))}));
  Env env(server.address(), rights.login);
  auto r = cmd::run_sql(*env, query);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, rows_answer("name\nTabA\n"));
}

TEST(RunSqlTds, AllowListLoginReadsListedTablesOnly) {
  Rights rights;
  rights.mode = tds::column({"vyber"});
  rights.allowed = tds::column({"TabFaktura"});
  rights.denied = tds::column({"*"});  // already applied by the allow-list query on the server
  ScriptedServer server;
  Env env(server.address(), rights.login);
  struct Case {
    std::string query;
    bool passes;
    std::string log;
  };
  // Allow-list names match regardless of case (tabfaktura passes) but must match whole
  // (TabFakturaR is refused). System objects and the hvw_Lumra_Zbozi view pass. A join is refused
  // when any one table is outside the list, and only that table is logged.
  const std::vector<Case> cases = {
      {"SELECT 1 AS a FROM tabfaktura", true, ""},
      {"SELECT 1 AS a FROM TabFakturaR", false, "[guard] dotaz odmítnut, mimo práva: TabFakturaR\n"},
      {"SELECT 1 AS a FROM sys.objects", true, ""},
      {"SELECT 1 AS a FROM hvw_Lumra_Zbozi", true, ""},
      {"SELECT 1 AS a FROM TabFaktura f JOIN TabKmenZbozi k ON 1 = 1", false,
       "[guard] dotaz odmítnut, mimo práva: TabKmenZbozi\n"},
  };
  for (const auto& c : cases) {
    server.set_script(script(rights, {tds::answer(c.query, tds::rows({"a"}, {{"1"}}))}));
    server.clear_records();
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, c.query); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.passes ? rows_answer("a\n1\n") : refused(kOutsideRights, true)) << c.query;
    Texts expected = rights.lookups();
    // Confirms the mode selected the allow-list lookup, so no case is silently judged by the deny
    // list.
    ASSERT_EQ(expected.back(), allowed_tables_sql(rights.login));
    if (c.passes) expected.push_back(c.query);
    EXPECT_EQ(server.batches(), expected) << c.query;
    EXPECT_EQ(out, c.log);
  }
}

TEST(RunSqlTds, FailedRightsLookupRefuses) {
  // A permission failure (229), unlike the missing-table failure (208) in
  // MissingRightsTablesKeepTheDefaults, leaves the rights unknown, so the query is refused.
  const json denied = tds::failure(229, "The SELECT permission was denied on the object 'Tabx_Lumra_Deny'.");
  struct Case {
    const char* what;
    json mode;
    json deny;
  };
  // A failed mode lookup refuses too, even though the deny list here is empty.
  const std::vector<Case> cases = {
      {"deny lookup refused", tds::column({"vse"}), denied},
      {"mode lookup refused", denied, tds::column({})},
  };
  ScriptedServer server;
  Rights rights;
  Env env(server.address(), rights.login);
  for (const auto& c : cases) {
    rights.mode = c.mode;
    rights.denied = c.deny;
    server.set_script(script(rights, {tds::answer(kQuery, tds::column({"1"}))}));
    server.clear_records();
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, kQuery); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, refused(kOutsideRights, true)) << c.what;
    EXPECT_THAT(out, ::testing::StartsWith("[guard] dotaz odmítnut, práva nejdou přečíst: ")) << c.what;
    EXPECT_EQ(out.find("heslo"), std::string::npos);
    auto sent = server.batches();
    // Only the query's absence is checked; which lookups follow a failure is left open.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(kQuery)), 0) << c.what;
  }
}

// A lookup that finds no server, or loses it, has not learnt anything about
// the rights: the query is still refused, but the answer says what happened,
// as the runner says it for the same server, not that the rights are missing.
TEST(RunSqlTds, LookupWithoutAConnectionAnswersTheConnectionFailure) {
  struct Case {
    const char* what;
    std::string login;
    json script;  // null: no server at the address
  };
  Rights rights;
  Rights nobody;
  nobody.login = "";
  // Both logins' lookups and the query itself, as a healthy server answers them.
  auto healthy = [&] {
    json s = script(rights, {tds::answer(kQuery, tds::column({"1"}))});
    for (const auto& r : nobody.rules()) s["rules"].push_back(r);
    return s;
  };
  // Adds top-level server options beside the rules, such as refuse_logins or drop_after_login.
  auto with = [&](const json& extra) {
    json s = healthy();
    for (const auto& [k, v] : extra.items()) s[k] = v;
    return s;
  };
  // Inserts a drop rule for one lookup's SQL ahead of the healthy rules.
  auto dropped = [&](const std::string& sql, const json& how) {
    json s = healthy();
    s["rules"].insert(s["rules"].begin(), tds::answer(sql, json{{"drop", how}}));
    return s;
  };
  // Covers no listener, a refused login, a connection closed or reset right after login, and a
  // drop during a single lookup, with and without a login where that changes the lookups sent.
  const std::vector<Case> cases = {
      {"no server, no login", "", nullptr},
      {"no server", rights.login, nullptr},
      {"login refused, no login", "", with(json::object({{"refuse_logins", json::array({"u1"})}}))},
      {"login refused", rights.login, with(json::object({{"refuse_logins", json::array({"u1"})}}))},
      {"dropped after login, no login", "", with(json::object({{"drop_after_login", true}}))},
      {"dropped after login", rights.login, with(json::object({{"drop_after_login", true}}))},
      {"reset after login, no login", "", with(json::object({{"drop_after_login", true}, {"drop_mode", "reset"}}))},
      {"mode lookup dropped", "", dropped(access_mode_sql(""), true)},
      {"deny lookup dropped", rights.login, dropped(denied_tables_sql(rights.login), true)},
      {"deny lookup reset", rights.login, dropped(denied_tables_sql(rights.login), "reset")},
      {"active-user lookup dropped", rights.login, dropped(active_user_sql(rights.login), true)},
  };
  ScriptedServer server;
  for (const auto& c : cases) {
    // A null script means no listener: the address comes from unreachable_server_address, and the
    // shared server keeps its last script.
    const std::string address = c.script.is_null() ? test::unreachable_server_address() : server.address();
    if (!c.script.is_null()) server.set_script(c.script);
    server.clear_records();
    Env env(address, c.login);
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, kQuery); });
    ASSERT_TRUE(r.has_value()) << c.what;
    // Whatever broke, the answer is an unsent connection error with refusal false, rather than
    // kOutsideRights.
    EXPECT_EQ((*r)["result"], "") << c.what;
    EXPECT_THAT((*r)["error"].get<std::string>(), ::testing::StartsWith("Připojení: ")) << c.what;
    EXPECT_EQ((*r)["error_stage"], "not_sent") << c.what;
    EXPECT_EQ((*r)["refusal"], false) << c.what;
    EXPECT_EQ((*r).dump().find("heslo"), std::string::npos) << c.what;
    EXPECT_THAT(out, ::testing::StartsWith("[guard] dotaz odmítnut, práva nejdou přečíst: ")) << c.what;
    EXPECT_EQ(out.find("heslo"), std::string::npos) << c.what;
    auto sent = server.batches();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(kQuery)), 0) << c.what;
    // The exact text is compared only when nothing connected; the other cases check only the
    // "Připojení: " prefix.
    if (c.script.is_null() || (c.script.is_object() && c.script.contains("refuse_logins"))) {
      // Nothing was connected: word for word what the runner answers.
      RunSqlResult runner = run_query(session(address), kQuery);
      EXPECT_EQ((*r)["error"], *runner.error) << c.what;
    }
  }
}

TEST(RunSqlTds, MissingRightsTablesKeepTheDefaults) {
  // A database where the deny table is missing: no patterns, the query runs.
  Rights rights;
  rights.denied = tds::failure(208, "Invalid object name 'dbo.Tabx_Lumra_Deny'.");
  ScriptedServer server(script(rights, {tds::answer(kQuery, tds::column({"1"}))}));
  Env env(server.address(), rights.login);
  auto r = cmd::run_sql(*env, kQuery);
  ASSERT_TRUE(r.has_value());
  // The missing deny table counts as no patterns, so the query runs and its column c comes back.
  EXPECT_EQ(*r, rows_answer("c\n1\n"));
}

TEST(RunSqlTds, EmptyLoginSkipsTheActiveUserCheckButNotTheDenyListOfEverybody) {
  Rights rights;
  rights.login = "";
  // An empty mode answer is not "vyber", so the deny list is used; for an empty login that is the
  // deny list fetched with an empty login.
  rights.mode = tds::column({});
  rights.denied = tds::column({"TabMz*"});
  ScriptedServer server(script(rights, {tds::answer("SELECT 1 AS a FROM TabA", tds::rows({"a"}, {{"1"}}))}));
  Env env(server.address(), "");
  auto r = cmd::run_sql(*env, "SELECT * FROM TabMzdy");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, refused(kOutsideRights, true));
  // The active-user lookup is skipped for the empty login; mode and deny list are still fetched.
  EXPECT_EQ(server.batches(), (Texts{access_mode_sql(""), denied_tables_sql("")}));

  server.clear_records();
  // The second query reuses the same Env and passes, since TabA does not match TabMz*.
  r = cmd::run_sql(*env, "SELECT 1 AS a FROM TabA");
  EXPECT_EQ(*r, rows_answer("a\n1\n"));
}

TEST(RunSqlTds, QueryWithoutTablesNeedsNoRightsLookup) {
  Rights rights;
  // The name of a CTE is not a table, so the query names no tables and only the active-user lookup
  // precedes it.
  const std::string query = "WITH c AS (SELECT 1 AS a) SELECT a FROM c";
  ScriptedServer server(script(rights, {tds::answer(query, tds::rows({"a"}, {{"1"}}))}));
  Env env(server.address(), rights.login);
  auto r = cmd::run_sql(*env, query);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, rows_answer("a\n1\n"));
  EXPECT_EQ(server.batches(), (Texts{active_user_sql(rights.login), query}));
}

TEST(RunSqlTds, ServerErrorIsTheRunnersAnswer) {
  Rights rights;
  ScriptedServer server(script(rights, {tds::answer(kQuery, tds::failure(207, "Invalid column name 'Cena'."))}));
  Env env(server.address(), rights.login);
  auto r = cmd::run_sql(*env, kQuery);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"], "");
  EXPECT_THAT((*r)["error"].get<std::string>(), HasSubstr("Invalid column name 'Cena'."));
  // "answered" marks a query the server received and rejected, as opposed to "not_sent" for
  // refusals.
  EXPECT_EQ((*r)["error_stage"], "answered");
  EXPECT_EQ((*r)["refusal"], false);
}

TEST(RunSqlTds, WaitsForTheStartUpHandOver) {
  Rights rights;
  ScriptedServer server(script(rights, {tds::answer(kQuery, tds::column({"1"}))}));
  CommandEnv env;
  // The second argument makes the state wait for the start-up hand-over, so commands block until
  // mark_handover_done.
  env.state = make_state(session(server.address()), true);  // launched from the ERP
  // Started before the login is stored; a command that did not wait would run with the empty login
  // and skip the active-user lookup, which the expected batches would catch.
  auto pending = std::async(std::launch::async, [&] { return cmd::run_sql(env, kQuery); });
  // The hand-over stores its login and only then lets queries through.
  env.state->with([&](AppState& s) { s.user_login = rights.login; });
  env.state->mark_handover_done();
  auto r = pending.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, rows_answer("c\n1\n"));
  Texts expected = rights.lookups();
  expected.push_back(kQuery);
  EXPECT_EQ(server.batches(), expected);
}

// ---- the write road ----

const char* kAction =
    "DECLARE @r nvarchar(max); EXEC dbo.epx_Lumra_UseCase_Poznamka @Text = N'a; b', @Poznamka = @r OUTPUT; "
    "SELECT @r AS Poznamka";

TEST(RunActionSqlTds, PassingBatchReachesTheServerExactlyAsSent) {
  Rights rights;
  ScriptedServer server(script(rights, {tds::answer(kAction, tds::rows({"Poznamka"}, {{"Uloženo."}}))}));
  Env env(server.address(), rights.login);
  auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, kAction); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, rows_answer("Poznamka\nUloženo.\n"));
  // The action log names the procedure taken from the batch, not the batch text.
  EXPECT_EQ(out, "[action] spouštím proceduru epx_Lumra_UseCase_Poznamka\n");
  // Writes fetch neither the mode nor the table lists; only the active-user lookup precedes the
  // batch.
  EXPECT_EQ(server.batches(), (Texts{active_user_sql(rights.login), kAction}));
}

TEST(RunActionSqlTds, FailureKeepsTheRunnersAnswerAndIsLogged) {
  Rights rights;
  ScriptedServer server(script(rights, {tds::answer(kAction, tds::failure(50000, "Doklad neexistuje."))}));
  Env env(server.address(), rights.login);
  auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, kAction); });
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT((*r)["error"].get<std::string>(), HasSubstr("Doklad neexistuje."));
  EXPECT_EQ((*r)["error_stage"], "answered");
  // The failure line follows the start line and carries the runner's error stage.
  EXPECT_EQ(out,
            "[action] spouštím proceduru epx_Lumra_UseCase_Poznamka\n"
            "[action] epx_Lumra_UseCase_Poznamka selhala, stage=answered\n");
}

TEST(RunActionSqlTds, WriteGuardRefusalIsNotSentNorLogged) {
  Rights rights;
  ScriptedServer server(script(rights));
  Env env(server.address(), rights.login);
  auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, "EXEC dbo.sp_who"); });
  ASSERT_TRUE(r.has_value());
  // Only epx_Lumra_ procedures may run. The write guard refuses before any lookup, with refusal
  // false and no log line.
  EXPECT_EQ(*r, refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'sp_who'.", false));
  EXPECT_EQ(out, "");
  EXPECT_EQ(server.batches(), Texts{});
}

TEST(RunActionSqlTds, InactiveUserOrUnauthorizedContextIsRefused) {
  Rights rights;
  rights.active = tds::int_column({0});
  ScriptedServer server(script(rights, {tds::answer(kAction, tds::rows({"Poznamka"}, {{"Uloženo."}}))}));
  {
    Env env(server.address(), rights.login);
    auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, kAction); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, refused(kNotAllowed, true));
    EXPECT_EQ(out, kNotAllowedLog);
    EXPECT_EQ(server.batches(), Texts{active_user_sql(rights.login)});
  }
  server.clear_records();
  {
    // An UNAUTHORIZED context refuses even with an empty login, and before any lookup.
    Env env(server.address(), "", "UNAUTHORIZED");
    auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, kAction); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, refused(kNotAllowed, true));
    EXPECT_EQ(out, kNotAllowedLog);
    EXPECT_EQ(server.batches(), Texts{});
  }
}

TEST(RunActionSqlTds, WaitsForTheStartUpHandOver) {
  // The hand-over found the login inactive: the write must not slip through
  // with the empty login of the moment before.
  Rights rights;
  rights.active = tds::int_column({0});
  ScriptedServer server(script(rights, {tds::answer(kAction, tds::rows({"Poznamka"}, {{"Uloženo."}}))}));
  CommandEnv env;
  env.state = make_state(session(server.address()), true);
  // Started before the login is stored, so it must wait for the hand-over and then check that
  // login.
  auto pending = std::async(std::launch::async, [&] { return cmd::run_action_sql(env, kAction); });
  env.state->with([&](AppState& s) { s.user_login = rights.login; });
  env.state->mark_handover_done();
  auto r = pending.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, refused(kNotAllowed, true));
  EXPECT_EQ(server.batches(), Texts{active_user_sql(rights.login)});
}

TEST(RunActionSqlTds, ActiveUserCheckWithoutAConnectionAnswersTheConnectionFailure) {
  Rights rights;
  const std::string address = test::unreachable_server_address();
  Env env(address, rights.login);
  auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, kAction); });
  ASSERT_TRUE(r.has_value());
  RunSqlResult runner = run_query(session(address), kAction);
  // When the active-user lookup cannot connect, the answer is exactly the connect error run_query
  // gives for the same address, with refusal false.
  EXPECT_EQ(*r, refused(*runner.error, false));
  EXPECT_THAT(out, ::testing::StartsWith("[guard] dotaz odmítnut, práva nejdou přečíst: Připojení: "));
}

TEST(RunActionSqlTds, WithoutLoginNoServerCheckIsMade) {
  // No server configured: the runner's own connect failure, logged with its stage.
  Env env("", "");
  auto [r, out] = with_output([&] { return cmd::run_action_sql(*env, kAction); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error_stage"], "not_sent");
  EXPECT_EQ((*r)["refusal"], false);
  EXPECT_THAT((*r)["error"].get<std::string>(), ::testing::StartsWith("Připojení: "));
  EXPECT_THAT(out, HasSubstr("[action] epx_Lumra_UseCase_Poznamka selhala, stage=not_sent\n"));
}

// ---- the list commands ----

TEST(ListCommandsTds, DeniedAndAllowedTables) {
  Rights rights;
  rights.login = "O'Brien";
  rights.denied = tds::column({"TabMz*", "TabUziv"});
  ScriptedServer server(script(rights));
  Env env(server.address(), rights.login);
  auto denied = cmd::get_denied_tables(*env);
  ASSERT_TRUE(denied.has_value());
  EXPECT_EQ(denied->dump(), R"(["TabMz*","TabUziv"])");
  auto allowed = cmd::get_allowed_tables(*env);
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->dump(), "null");
  // Each list command sends one lookup. get_denied_tables fetches the deny list.
  // get_allowed_tables fetches only the mode, and because the mode is "vse" it answers null
  // without an allow-list lookup.
  EXPECT_EQ(server.batches(), (Texts{denied_tables_sql("O'Brien"), access_mode_sql("O'Brien")}));

  rights.mode = tds::column({"vyber"});
  rights.allowed = tds::column({"TabA", "TabB"});
  server.set_script(script(rights));
  allowed = cmd::get_allowed_tables(*env);
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->dump(), R"(["TabA","TabB"])");

  // An allow-list login with no listed tables gets an empty array, not null, so null means no
  // allow list is in force.
  rights.allowed = tds::column({});
  server.set_script(script(rights));
  EXPECT_EQ(cmd::get_allowed_tables(*env)->dump(), "[]");
}

TEST(ListCommandsTds, FailedLookupsKeepTheirAnswers) {
  Rights rights;
  rights.denied = tds::failure(229, "The SELECT permission was denied.");
  rights.mode = tds::failure(229, "The SELECT permission was denied.");
  ScriptedServer server(script(rights));
  Env env(server.address(), rights.login);
  // A failed deny lookup lists no patterns and a failed mode lookup answers null; neither becomes
  // an error.
  EXPECT_EQ(cmd::get_denied_tables(*env)->dump(), "[]");
  EXPECT_EQ(cmd::get_allowed_tables(*env)->dump(), "null");
}

// ---- on the runtime, with a server that never answers ----

// A listener that accepts connections and never says a word: a login to it
// waits until the listener closes its connections.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 on loopback; the chosen port is read back with getsockname, so parallel runs never
    // collide.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("silent server: cannot listen");
    port_ = ntohs(addr.sin_port);
    // Accepts without reading or writing, keeping each descriptor open so the peer's login waits
    // until stop closes it.
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept fails once stop has shut the socket down; stopping_ tells that apart from other
        // failures, which are retried.
        if (c < 0) {
          if (stopping_) return;
          continue;
        }
        std::lock_guard lock(mutex_);
        accepted_.push_back(c);
      }
    });
  }
  ~SilentServer() { stop(); }
  // Host and port joined by a comma, the form the session's server address takes in these tests.
  std::string address() const { return "127.0.0.1," + std::to_string(port_); }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }
  // Closes the listener and every connection: waiting logins fail.
  void stop() {
    // exchange lets only the first call proceed, so the explicit stop and the destructor close
    // things once.
    if (stopping_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept, so the thread can be joined before the socket
    // is closed.
    acceptor_.join();
    ::close(fd_);
    std::lock_guard lock(mutex_);
    // Closing the accepted connections is what makes the waiting logins fail.
    for (int c : accepted_) ::close(c);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> accepted_;
};

std::future<shell::Answer> call(const CommandEnv& env, const char* name, const json& args = json::object()) {
  // The promise is shared because the responder may run after this function returns; the future
  // receives whatever answer it is given.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto answer = promise->get_future();
  // The dispatcher must accept each request; the answer itself arrives later through the
  // responder.
  EXPECT_TRUE(command_dispatcher(
      shell::Request{name, args, nullptr, shell::Responder([promise](shell::Answer a) { promise->set_value(a); })},
      env));
  return answer;
}

TEST(RuntimeTds, CommandsDoNotWaitBehindQueriesHangingOnASilentServer) {
  using namespace std::chrono_literals;
  Rights rights;
  CommandEnv busy;
  CommandEnv nobody;
  Runtime runtime;  // as the program builds it
  SilentServer silent;  // stopped before the runtime joins its threads
  busy = test::session_env(session(silent.address()), rights.login);
  nobody = test::session_env(session(silent.address()), "");
  // Both environments use the same Runtime, so quick commands compete with the hanging ones for
  // its resources.
  busy.runtime = nobody.runtime = &runtime;

  // Every slow command here contacts the server; get_user_settings is slow only when there is a
  // login.
  const std::vector<std::pair<const char*, json>> slow = {
      {"run_sql", {{"query", kQuery}}},   {"run_action_sql", {{"query", kAction}}},
      {"get_denied_tables", json::object()}, {"get_allowed_tables", json::object()},
      {"get_user_settings", json::object()}, {"save_user_settings", {{"theme", "a"}, {"fontSize", "b"}}},
  };
  std::vector<std::future<shell::Answer>> hanging;
  // 32 calls cycle through the six slow commands, each opening a connection that SilentServer
  // never answers.
  for (int i = 0; i < 32; ++i) hanging.push_back(call(busy, slow[i % slow.size()].first, slow[i % slow.size()].second));
  // Polls for up to five seconds until all 32 have connected, showing that every one is blocked on
  // the server rather than queued.
  for (auto end = std::chrono::steady_clock::now() + 5s; silent.accepted() < 32 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(silent.accepted(), 32u) << "every slow command is waiting for the server";

  struct Quick {
    const CommandEnv* env;
    const char* command;
    json args;
    shell::Answer expected;
  };
  // Commands that need no server must answer within 100 ms. They are the version, an open_external
  // refusal for a URL outside the allowed set, and the default settings for an empty login.
  const std::vector<Quick> quick = {
      {&busy, "get_agent_version", json::object(), ordered_json("1.1.32")},
      {&busy, "open_external", {{"url", "http://x"}}, std::unexpected(std::string("url not allowed"))},
      {&nobody, "get_user_settings", json::object(), ordered_json::parse(R"({"theme":"light","font_size":"medium"})")},
  };
  for (const auto& q : quick) {
    auto start = std::chrono::steady_clock::now();
    auto answer = call(*q.env, q.command, q.args);
    ASSERT_EQ(answer.wait_for(100ms), std::future_status::ready) << q.command;
    EXPECT_EQ(answer.get(), q.expected) << q.command;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << q.command;
  }

  // Closing every connection makes the hanging commands fail, so each future is ready before the
  // runtime is destroyed.
  silent.stop();
  for (auto& h : hanging) EXPECT_EQ(h.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace lumra
