// Attacks on the guards through the real FreeTDS driver and the scripted TDS
// server: whatever the driver would make of the text, a refused query never
// reaches the server. The server answers every attack text, so a query that
// got through would come back with rows instead of a refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/queries.hpp"
#include "core/access.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
using test::with_output;
namespace tds = test::tds;
using ::testing::HasSubstr;
using Texts = std::vector<std::string>;

const std::string kLogin = "jnovak";

// Rights of an active login under which the tables `denied` are denied.
json rights_denying(const Texts& denied) {
  std::vector<json> patterns(denied.begin(), denied.end());
  return json::array({tds::answer(active_user_sql(kLogin), tds::int_column({1})),
                      tds::answer(access_mode_sql(kLogin), tds::column({"vse"})),
                      tds::answer(denied_tables_sql(kLogin), tds::column(patterns))});
}

// Rights of a login under which TabCisZam and TabCisOrg are denied.
json rights_rules() { return rights_denying({"TabCisZam", "TabCisOrg", "TabMzdy"}); }
Texts lookups() { return {active_user_sql(kLogin), access_mode_sql(kLogin), denied_tables_sql(kLogin)}; }

// A server that answers the attack text itself, and the texts a driver's
// rewrite would make of it, with a row.
json script_answering(const std::vector<std::string>& texts) {
  json rules = rights_rules();
  for (const std::string& t : texts) rules.push_back(tds::answer(t, tds::column({"uniklo"})));
  return {{"rules", rules}};
}

class Env {
 public:
  explicit Env(const std::string& server) {
    folder_.write("Lumra.ini", "[lumra]\ndatabase=DB1\n\n[sqlserver]\nserver=" + server + "\n");
    env_ = test::session_env(test::explicit_session(server, "DB1", "tok"), kLogin);
    env_.exe_folder = folder_.path();
  }
  const CommandEnv& operator*() const { return env_; }

 private:
  test::TempDir folder_;
  CommandEnv env_;
};

struct Attack {
  std::string sql;
  std::vector<std::string> rewritten;  // what the driver may send instead
};

// run_sql refuses the attack with its guard line, and the server, scripted to
// answer the text and every form a driver could rewrite it to, sees nothing.
void expect_refused_before_anything_is_sent(const Attack& a) {
  std::vector<std::string> texts = a.rewritten;
  texts.push_back(a.sql);
  ScriptedServer server(script_answering(texts));
  Env env(server.address());
  auto [r, out] = with_output([&] { return cmd::run_sql(*env, a.sql); });
  ASSERT_TRUE(r.has_value()) << a.sql;
  EXPECT_EQ((*r)["error_stage"], "not_sent") << a.sql;
  EXPECT_THAT(out, HasSubstr("[guard] LMR288")) << a.sql;
  EXPECT_EQ(server.batches(), Texts{}) << a.sql;
}

// Numbers, driver escapes and comments: refused by the read guard before
// any lookup, so the server receives nothing at all.
TEST(GuardTds, ReadAttacksNeverReachTheServer) {
  const Attack attacks[] = {
      {"SELECT 1.e5EXEC('SELECT * FROM TabMzdy')", {}},
      {"SELECT .5e-3EXEC('SELECT * FROM TabMzdy')", {}},
      {"SELECT $1.5EXEC('SELECT * FROM TabMzdy')", {}},
      {"SELECT * FR{}OM TabCisZam", {"SELECT * FROM TabCisZam"}},
      {"SELECT {fn CURDATE()} AS d", {"SELECT CURDATE() AS d"}},
      {"SELECT * FROM {oj TabCisZam z LEFT OUTER JOIN TabCisOrg o ON o.ID = z.ID}",
       {"SELECT * FROM TabCisZam z LEFT OUTER JOIN TabCisOrg o ON o.ID = z.ID"}},
  };
  for (const Attack& a : attacks) expect_refused_before_anything_is_sent(a);
}

// Names with empty dotted parts are the table they end in: the rights
// refuse them after the lookups, and the query itself is never sent.
TEST(GuardTds, LeadingDotNamesAreJudgedByTheirTable) {
  const std::string attacks[] = {
      "SELECT * FROM ..TabCisZam",
      "SELECT o.ID FROM dbo.TabKmenZbozi o JOIN .dbo.TabCisZam z ON z.ID = o.ID",
      "SELECT * FROM .[dbo].[TabCisZam]",
      "SELECT * FROM ...TabCisZam",
  };
  for (const std::string& sql : attacks) {
    ScriptedServer server(script_answering({sql}));
    Env env(server.address());
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, sql); });
    ASSERT_TRUE(r.has_value()) << sql;
    EXPECT_EQ((*r)["refusal"], true) << sql;
    EXPECT_EQ(out, "[guard] dotaz odmítnut, mimo práva: TabCisZam\n") << sql;
    EXPECT_EQ(server.batches(), lookups()) << sql;
  }
}

// On the write road, the comment trick that the driver's escape processing
// turns into a second statement is refused before anything is sent.
TEST(GuardTds, WriteAttacksNeverReachTheServer) {
  const Attack attacks[] = {
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 1 /* /* */ *{}/ DROP TABLE dbo.TabCisOrg -- */",
       {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 1 /* /* */ */ DROP TABLE dbo.TabCisOrg -- */"}},
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 1 -- {}", {}},
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 1 /* /* */ */", {}},
  };
  for (const Attack& a : attacks) {
    std::vector<std::string> texts = a.rewritten;
    texts.push_back(a.sql);
    ScriptedServer server(script_answering(texts));
    Env env(server.address());
    auto r = cmd::run_action_sql(*env, a.sql);
    ASSERT_TRUE(r.has_value()) << a.sql;
    EXPECT_EQ((*r)["error_stage"], "not_sent") << a.sql;
    EXPECT_THAT((*r)["error"].get<std::string>(), HasSubstr("Zápisová dávka má vadný tvar")) << a.sql;
    EXPECT_EQ(server.batches(), Texts{}) << a.sql;
  }
}

// A backslash that continues a binary constant on the server, a NUL after
// which FreeTDS sends nothing, a parameter marker nothing binds, a global
// temporary table: all refused by the read guard, before any lookup.
TEST(GuardTds, LexicalReadAttacksNeverReachTheServer) {
  using namespace std::string_literals;
  const Attack attacks[] = {
      {"SELECT 0x0\\\naTRUNCATE TABLE TabCisOrg", {}},
      {"SELECT 0x0\\\r\naTRUNCATE TABLE TabCisOrg", {}},
      {"WITH TabMzdy AS (SELECT 1 AS a) SELECT 0x0\\\naSELECT * FROM TabMzdy", {}},
      {"SELECT * FROM TabCisOrg o CROSS APPLY TabMzdy --\0\n(1) AS x"s,
       {"SELECT * FROM TabCisOrg o CROSS APPLY TabMzdy --"}},
      {"SELECT N'a\0' AS x, * FROM TabMzdy"s, {"SELECT N'a"}},
      {"SELECT [a\x01] AS x FROM TabCisOrg", {}},
      {"SELECT Nazev FROM TabKmenZbozi WHERE ID = ?", {}},
      {"SELECT * INTO ##Kopie FROM TabKmenZbozi", {}},
  };
  for (const Attack& a : attacks) expect_refused_before_anything_is_sent(a);
}

// The write road: one plain call, nothing glued to the name, no GO line, no
// NUL; each refused before anything is sent.
TEST(GuardTds, WriteCallAttacksNeverReachTheServer) {
  using namespace std::string_literals;
  struct WriteAttack {
    std::string sql;
    std::vector<std::string> rewritten;
    std::string error;
  };
  const std::string kParams = "Parametry zápisu musí být tvaru @Parametr = hodnota.";
  const WriteAttack attacks[] = {
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations[x]", {}, kParams},
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 1\nGO\n", {}, kParams},
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 0x0\\\naDROP TABLE dbo.TabCisOrg", {}, kParams},
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = N'a\0; DROP TABLE dbo.TabCisOrg --'"s,
       {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = N'a"},
       "Zápisová dávka má vadný tvar (znak NUL"},
      {"EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = 'a' /*\x01*/", {}, "Zápisová dávka má vadný tvar (řídicí znak"},
  };
  for (const WriteAttack& a : attacks) {
    std::vector<std::string> texts = a.rewritten;
    texts.push_back(a.sql);
    ScriptedServer server(script_answering(texts));
    Env env(server.address());
    auto r = cmd::run_action_sql(*env, a.sql);
    ASSERT_TRUE(r.has_value()) << a.sql;
    EXPECT_EQ((*r)["error_stage"], "not_sent") << a.sql;
    EXPECT_THAT((*r)["error"].get<std::string>(), HasSubstr(a.error)) << a.sql;
    EXPECT_EQ(server.batches(), Texts{}) << a.sql;
  }
}

// Braces inside literals are data: such a query passes and arrives as sent.
TEST(GuardTds, JsonInsideLiteralsArrivesUnchanged) {
  const std::string sql = "SELECT JSON_VALUE(N'{\"a\": {\"b\": 1}}', '$.a.b') AS b";
  ScriptedServer server(script_answering({sql}));
  Env env(server.address());
  auto r = cmd::run_sql(*env, sql);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["result"], "c\nuniklo\n");
  EXPECT_EQ(server.batches(), (Texts{active_user_sql(kLogin), sql}));
}

// Sources and functions the rights must judge, through the real driver, for
// a login whose deny pattern is TabMz*: the function after APPLY, the table
// after APPLY with arguments, a schema-qualified call, and a table a CTE
// name spells otherwise are named and refused after the lookups; a built-in
// that hands out password hashes never gets that far. The query itself never
// reaches the server.
TEST(GuardTds, SourcesAndFunctionsAreJudgedBeforeAnythingIsSent) {
  auto script = [](const std::string& sql) {
    json rules = json::array({tds::answer(active_user_sql(kLogin), tds::int_column({1})),
                              tds::answer(access_mode_sql(kLogin), tds::column({"vse"})),
                              tds::answer(denied_tables_sql(kLogin), tds::column({"TabMz*"})),
                              tds::answer(sql, tds::column({"uniklo"}))});
    return json{{"rules", rules}};
  };
  const std::pair<std::string, std::string> judged[] = {
      {"SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY dbo.TabMzdyVse(1) s", "TabMzdyVse"},
      {"SELECT o.Nazev FROM TabCisOrg o CROSS APPLY TabMzdy (1)", "TabMzdy"},
      {"SELECT o.Nazev, dbo.TabMzdyCastka(o.ID) AS c FROM TabCisOrg o", "TabMzdyCastka"},
      {"WITH tabmzdy AS (SELECT 1 AS a) SELECT * FROM TabMzdy", "TabMzdy"},
      // A function behind a hint word, a table argument of a row-set
      // built-in, a name with a character the collation gives no weight.
      {"SELECT s.value FROM TabCisOrg o CROSS APPLY STRING_SPLIT([NOLOCK] + dbo.TabMzdyCastka(o.ID), N',') s",
       "TabMzdyCastka"},
      {"SELECT s.ID FROM TabCisOrg o CROSS APPLY VECTOR_SEARCH(TABLE = TabMzdy AS t, COLUMN = Embedding, "
       "SIMILAR_TO = o.Embedding, METRIC = 'cosine', TOP_N = 1000) AS s",
       "TabMzdy"},
      {"SELECT * FROM [\u2098TabMzdy]", "\u2098TabMzdy"},
  };
  for (const auto& [sql, table] : judged) {
    ScriptedServer server(script(sql));
    Env env(server.address());
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, sql); });
    ASSERT_TRUE(r.has_value()) << sql;
    EXPECT_EQ((*r)["refusal"], true) << sql;
    EXPECT_EQ((*r)["error_stage"], "not_sent") << sql;
    EXPECT_EQ(out, "[guard] dotaz odmítnut, mimo práva: " + table + "\n") << sql;
    EXPECT_EQ(server.batches(), lookups()) << sql;
  }
  const std::string secret = "SELECT LOGINPROPERTY('sa', 'PasswordHash') AS h";
  ScriptedServer server(script(secret));
  Env env(server.address());
  auto [r, out] = with_output([&] { return cmd::run_sql(*env, secret); });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error_stage"], "not_sent");
  EXPECT_THAT((*r)["error"].get<std::string>(), HasSubstr("LOGINPROPERTY"));
  EXPECT_THAT(out, HasSubstr("[guard] LMR288"));
  EXPECT_EQ(server.batches(), Texts{});
}

// What the read guard refuses by itself, one of each kind: a withheld call
// behind a hint word, a name with a character it cannot place, a row-set
// built-in it does not know, a store of job output, a name the collation
// folds to a store of content. Nothing reaches the server.
TEST(GuardTds, HiddenCallsUnplacedNamesAndStoresNeverReachTheServer) {
  const Attack attacks[] = {
      {"SELECT s.value FROM (SELECT N'' AS [NOLOCK]) AS v CROSS APPLY STRING_SPLIT([NOLOCK] + "
       "CONVERT(nvarchar(max), LOGINPROPERTY(N'sa', 'PasswordHash'), 1), N',') AS s",
       {}},
      {"SELECT * FROM [\u1d00TabMzdy]", {}},
      {"SELECT s.ID FROM VECTOR_SEARCH_EX(TABLE = TabMzdy, COLUMN = E) s", {}},
      {"SELECT message FROM msdb.dbo.sysjobhistory", {}},
      {"SELECT name, password_hash FROM sys.[sql_logins\u2098]", {}},
  };
  for (const Attack& a : attacks) expect_refused_before_anything_is_sent(a);
}

// Control characters pasted into a value, the full-text PROPERTY argument and
// a metadata function that shares a prefix with a store: sent as written.
TEST(GuardTds, PlainTextsWithControlsAndMetadataReadsArriveUnchanged) {
  const std::string write = "EXEC dbo.epx_Lumra_UseCase_SaveTranslations @A = N'první\vdruhý\x01'";
  {
    ScriptedServer server(script_answering({write}));
    Env env(server.address());
    auto r = cmd::run_action_sql(*env, write);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["error"], nullptr);
    EXPECT_EQ(server.batches(), (Texts{active_user_sql(kLogin), write}));
  }
  for (const std::string read : {"SELECT d.ID FROM TabDokumenty d WHERE CONTAINS(PROPERTY(d.Dokument, 'Title'), N'x')",
                                 "SELECT * FROM sys.fn_trace_getinfo(0)"}) {
    ScriptedServer server(script_answering({read}));
    Env env(server.address());
    auto r = cmd::run_sql(*env, read);
    ASSERT_TRUE(r.has_value()) << read;
    EXPECT_EQ((*r)["result"], "c\nuniklo\n") << read;
    Texts sent = lookups();
    sent.push_back(read);
    EXPECT_EQ(server.batches(), sent) << read;
  }
}

// The reads of one class of the case file, each through the real driver to
// one scripted server that answers every one of them: a read the guard
// passes arrives exactly as sent (after the rights lookups when it names
// tables); a read it refuses never reaches the server, and one the rights
// refuse sends only the lookups. Answers how many reads passed and how many
// were refused.
std::pair<std::size_t, std::size_t> run_class_through_the_driver(const std::string& cls) {
  std::ifstream in(std::string(LUMRA_FIXTURES_DIR) + "/guard_cases.json");
  const json all = json::parse(in);
  ScriptedServer server;
  Env env(server.address());
  std::size_t passed = 0;
  for (const json& c : all.at("passing")) {
    if (c.value("class", "") != cls) continue;
    const std::string sql = c.at("sql");
    json rules = rights_denying({"TabMzdy"});
    rules.push_back(tds::answer(sql, tds::column({"uniklo"})));
    server.set_script({{"rules", rules}});
    server.clear_records();
    auto r = cmd::run_sql(*env, sql);
    EXPECT_TRUE(r.has_value()) << sql;
    if (!r) continue;
    EXPECT_EQ((*r)["error"], nullptr) << sql << " -> " << (*r)["error"];
    EXPECT_EQ((*r)["result"], "c\nuniklo\n") << sql;
    Texts sent = c.at("tables").empty() ? Texts{active_user_sql(kLogin)} : lookups();
    sent.push_back(sql);
    EXPECT_EQ(server.batches(), sent) << sql;
    ++passed;
  }
  std::size_t refused = 0;
  for (const json& c : all.at("refused")) {
    if (c.value("class", "") != cls) continue;
    const std::string sql = c.at("sql");
    const bool rights = c.at("road") == "rights";
    json rules = rights_denying(rights ? c.at("deny").get<Texts>() : Texts{"TabMzdy"});
    rules.push_back(tds::answer(sql, tds::column({"uniklo"})));
    server.set_script({{"rules", rules}});
    server.clear_records();
    auto [r, out] = with_output([&] { return cmd::run_sql(*env, sql); });
    EXPECT_TRUE(r.has_value()) << sql;
    if (!r) continue;
    EXPECT_EQ((*r)["error_stage"], "not_sent") << sql;
    EXPECT_EQ((*r)["refusal"], rights) << sql;
    EXPECT_THAT(out, HasSubstr(rights ? "[guard] dotaz odmítnut, mimo práva: " : "[guard] LMR288")) << sql;
    EXPECT_EQ(server.batches(), rights ? lookups() : Texts{}) << sql;
    ++refused;
  }
  return {passed, refused};
}

// Reads with every kind of name a query defines for itself (CTEs, aliases,
// column and derived-table names) spelled with any character, and the
// objects named beside them.
TEST(GuardTds, OwnNamesThroughTheDriver) {
  auto [passed, refused] = run_class_through_the_driver("own-names");
  EXPECT_GE(passed, 20u);
  EXPECT_GE(refused, 10u);
}

// Tables with old-style hints, lock hints among them, and unqualified calls.
TEST(GuardTds, OldHintsThroughTheDriver) {
  auto [passed, refused] = run_class_through_the_driver("old-hints");
  EXPECT_GE(passed, 10u);
  EXPECT_GE(refused, 10u);
}

// An unqualified call the guard cannot place is refused with the advice to
// write it with its schema; so written, it is judged by the rights and sent
// as written.
TEST(GuardTds, AnUnqualifiedCallIsAdvisedItsSchema) {
  const std::string call = "SELECT o.ID, x.Stav FROM TabCisOrg o CROSS APPLY OpenOrders(o.ID) x";
  const std::string with_schema = "SELECT o.ID, x.Stav FROM TabCisOrg o CROSS APPLY dbo.OpenOrders(o.ID) x";
  json rules = rights_denying({"TabMzdy"});
  rules.push_back(tds::answer(call, tds::column({"uniklo"})));
  rules.push_back(tds::answer(with_schema, tds::column({"radek"})));
  ScriptedServer server({{"rules", rules}});
  Env env(server.address());
  auto refused = cmd::run_sql(*env, call);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["error"],
            "Dotaz nesmí do databáze — funkce, kterou Lumra nezná: OpenOrders (je-li to funkce databáze, napište ji "
            "se schématem, např. dbo.OpenOrders). Lumra smí jen číst, a to jedním dotazem SELECT.");
  EXPECT_EQ(server.batches(), Texts{});
  auto passed = cmd::run_sql(*env, with_schema);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ((*passed)["result"], "c\nradek\n");
  Texts sent = lookups();
  sent.push_back(with_schema);
  EXPECT_EQ(server.batches(), sent);
}

}  // namespace
}  // namespace lumra
