// The query runner end to end: a session Config, the real FreeTDS driver
// (registered as "ODBC Driver 18 for SQL Server") and the scripted TDS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "deployment.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json rule(const std::string& sql, json replies) { return {{"sql", sql}, {"replies", replies}}; }

// An explicit session: its login goes into the connection string as typed,
// so no credential probe runs before the runner's own connection.
Config session(const std::string& server, const std::string& user = "u1", const std::string& password = "heslo",
               const std::string& database = "DB1") {
  return test::explicit_session(server, database, "tok", user, password);
}

TEST(RunnerTds, RowsFromTheServer) {
  ScriptedServer server({{"rules", {rule("SELECT a, b FROM t", {tds::rows({"a", "b"}, {{"1", nullptr},
                                                                                         {"Příliš", "žluť\r\nkůň"}})})}}});
  auto r = run_query(session(server.address()), "SELECT a, b FROM t");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.result, "a\tb\n1\t\nPříliš\tžluť kůň\n");
  EXPECT_EQ(server.batches(), std::vector<std::string>{"SELECT a, b FROM t"});
}

TEST(RunnerTds, UnreachableServerIsNotSent) {
  auto r = run_query(session(test::unreachable_server_address()), "SELECT 1");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(*r.error, StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: 08S01, "));
  EXPECT_EQ(r.error->find("[Driver="), std::string::npos);  // the runner adds no summary
  EXPECT_EQ(r.error->find("heslo"), std::string::npos);
  EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
  EXPECT_FALSE(r.refusal);
  EXPECT_TRUE(r.result.empty());
  EXPECT_THAT(r.to_json(), HasSubstr(R"("error_stage":"not_sent","refusal":false})"));
}

// A server that hangs during the login, before or after the pre-login: the
// login time-out (shortened here) ends the connect with the driver's own
// text, never sent.
TEST(RunnerTds, HangingLoginTimesOutAsNotSent) {
  test::SilentListener silent;
  ScriptedServer slow({{"login_delay_ms", 30000}});
  for (const std::string& address : {silent.address(), slow.address()}) {
    SCOPED_TRACE(address);
    auto cs = session_connection_string(session(address));
    ASSERT_TRUE(cs) << cs.error();
    const auto start = std::chrono::steady_clock::now();
    auto pending =
        std::async(std::launch::async, [&] { return run_query_at(*cs, "SELECT 1", std::chrono::seconds(2)); });
    const bool ended = pending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!ended) silent.close();
    auto r = pending.get();
    ASSERT_TRUE(ended) << "the login was still waiting after 20 s";
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LE(waited, std::chrono::seconds(10));
    ASSERT_TRUE(r.error);
    EXPECT_THAT(*r.error, StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: HYT00, "));
    EXPECT_THAT(*r.error, HasSubstr("Timeout expired"));
    EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
    EXPECT_FALSE(r.refusal);
    EXPECT_TRUE(r.result.empty());
  }
  EXPECT_EQ(slow.logins().size(), 1u);
  EXPECT_TRUE(slow.batches().empty());
}

// The login time-out bounds the login only: a statement may take longer.
TEST(RunnerTds, SlowAnswerOutlastsTheLoginTimeout) {
  ScriptedServer server(
      {{"rules", {{{"sql", "EXEC dbo.pomalu"}, {"delay_ms", 2500}, {"replies", {tds::rows({"x"}, {{"hotovo"}})}}}}}});
  auto cs = session_connection_string(session(server.address()));
  ASSERT_TRUE(cs) << cs.error();
  auto r = run_query_at(*cs, "EXEC dbo.pomalu", std::chrono::seconds(1));
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.result, "x\nhotovo\n");
  EXPECT_TRUE(server.records("attention").empty());
}

TEST(RunnerTds, LoginRefusedIsNotSent) {
  ScriptedServer server({{"refuse_logins", {"u1"}}});
  auto r = run_query(session(server.address()), "SELECT 1");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(*r.error, StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: "));
  EXPECT_THAT(*r.error, HasSubstr(", Native error: 18456, Message: "));
  EXPECT_THAT(*r.error, HasSubstr("Login failed for user 'u1'."));
  EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
  EXPECT_FALSE(r.refusal);
  EXPECT_TRUE(server.batches().empty());
}

TEST(RunnerTds, PermissionErrorsAreTranslated) {
  const std::string hint = " Práva nastavuje správce SQL Serveru – co Lumra potřebuje, je popsané na " +
                           std::string(deployment::permission_doc_url) + ".";
  struct Case {
    std::string sql;
    int number;
    std::string message;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM Tabx", 229, "The SELECT permission was denied on the object 'Tabx', database 'DB1', schema 'dbo'.",
       "Účet, kterým Lumra čte z databáze, nemá na SQL Serveru právo číst tabulku „Tabx“."},
      {"EXEC dbo.epx_Lumra_UseCase_X @a = 1", 229,
       "The EXECUTE permission was denied on the object 'epx_Lumra_UseCase_X', database 'DB1', schema 'dbo'.",
       "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru právo spouštět proceduru „epx_Lumra_UseCase_X“."},
      {"SELECT Heslo FROM TabUziv", 230,
       "The SELECT permission was denied on the column 'Heslo' of the object 'TabUziv', database 'DB1', schema 'dbo'.",
       "Účet, kterým Lumra čte z databáze, nemá na SQL Serveru právo číst tabulku „TabUziv“."},
      {"SELECT 1 INTO #t", 262, "CREATE TABLE permission denied in database 'DB1'.",
       "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru potřebné právo."},
  };
  json rules = json::array();
  for (const auto& c : cases) rules.push_back(rule(c.sql, {tds::error(c.number, 1, 14, c.message)}));
  ScriptedServer server({{"rules", rules}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ::testing::internal::CaptureStdout();
    auto r = run_query(session(server.address()), c.sql);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, c.sentence + hint);
    EXPECT_EQ(r.error_stage, ErrorStage::Answered);
    EXPECT_TRUE(r.refusal);
    EXPECT_TRUE(r.result.empty());
    // The untranslated message goes to standard output (and the log).
    EXPECT_THAT(out, StartsWith("[db] chybějící právo na SQL Serveru: SQL: ODBC emitted an error calling "
                                "'SQLExecDirect':\nState: 42000, Native error: " + std::to_string(c.number)));
    EXPECT_THAT(out, HasSubstr(c.message));
  }
}

TEST(RunnerTds, OtherServerErrorsAreAnswered) {
  ScriptedServer server({{"rules",
                          {rule("SELECT * FROM Nic", {tds::error(208, 1, 16, "Invalid object name 'Nic'.")}),
                           rule("EXEC dbo.epx_Lumra_UseCase_Y @Poznamka = @p OUTPUT",
                                {tds::error(50000, 1, 16, "Doklad už je uzavřený, nelze ho změnit.")})}}});
  auto missing = run_query(session(server.address()), "SELECT * FROM Nic");
  ASSERT_TRUE(missing.error);
  EXPECT_THAT(*missing.error, StartsWith("SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: 42S02, "
                                         "Native error: 208, Message: "));
  EXPECT_EQ(missing.error_stage, ErrorStage::Answered);
  EXPECT_FALSE(missing.refusal);

  auto refused = run_query(session(server.address()), "EXEC dbo.epx_Lumra_UseCase_Y @Poznamka = @p OUTPUT");
  ASSERT_TRUE(refused.error);
  EXPECT_THAT(*refused.error, HasSubstr("Native error: 50000, Message: "));
  EXPECT_THAT(*refused.error, HasSubstr("Doklad už je uzavřený, nelze ho změnit."));
  EXPECT_EQ(refused.error_stage, ErrorStage::Answered);
}

// A procedure that prints before it refuses: the failure text is the error's,
// not the informational message's that came first.
TEST(RunnerTds, ErrorAfterAnInformationalMessage) {
  ScriptedServer server({{"rules",
                          {rule("EXEC dbo.epx_Lumra_UseCase_W @Poznamka = @p OUTPUT",
                                {{{"info", {{"number", 0}, {"message", "ladicí výpis"}}}},
                                 tds::error(50000, 1, 16, "Doklad neexistuje.")}),
                           rule("SELECT * FROM Tabx", {{{"info", {{"number", 0}, {"message", "x"}}}},
                                                       tds::error(229, 5, 14, "The SELECT permission was denied on "
                                                                               "the object 'Tabx'.")})}}});
  auto r = run_query(session(server.address()), "EXEC dbo.epx_Lumra_UseCase_W @Poznamka = @p OUTPUT");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(*r.error, HasSubstr("Native error: 50000, Message: "));
  EXPECT_THAT(*r.error, HasSubstr("Doklad neexistuje."));
  EXPECT_EQ(r.error->find("ladicí výpis"), std::string::npos);
  EXPECT_EQ(r.error_stage, ErrorStage::Answered);

  ::testing::internal::CaptureStdout();
  auto denied = run_query(session(server.address()), "SELECT * FROM Tabx");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(denied.error);
  EXPECT_TRUE(denied.refusal);
  EXPECT_THAT(*denied.error, StartsWith("Účet, kterým Lumra čte z databáze, nemá na SQL Serveru právo číst tabulku „Tabx“."));
}

// FreeTDS reports a connection closed mid-result as 01000 "Unexpected EOF"
// and a reset one as HY000; the runner still answers "lost" because the
// driver marks the connection dead.
TEST(RunnerTds, DroppedConnectionIsLost) {
  json mid_result = tds::rows({"n"}, {{"1"}, {"2"}, {"3"}});
  mid_result["drop_after_rows"] = 2;
  json reset = mid_result;
  reset["drop_mode"] = "reset";
  ScriptedServer server({{"rules",
                          {rule("SELECT n FROM t", {mid_result}), rule("SELECT n FROM r", {reset}),
                           rule("EXEC p", {{{"drop", true}}}), rule("EXEC q", {{{"drop", "reset"}}})}}});
  struct Case {
    std::string sql;
    std::string context;
  };
  for (const auto& c : {Case{"SELECT n FROM t", "next: ODBC emitted an error calling 'SQLFetch':\nState: "},
                        Case{"SELECT n FROM r", ""},
                        Case{"EXEC p", "SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: "},
                        Case{"EXEC q", "SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: "}}) {
    SCOPED_TRACE(c.sql);
    auto r = run_query(session(server.address()), c.sql);
    ASSERT_TRUE(r.error);
    EXPECT_THAT(*r.error, StartsWith(c.context));
    EXPECT_EQ(r.error_stage, ErrorStage::Lost);
    EXPECT_TRUE(r.result.empty());  // rows read before the failure are dropped
    EXPECT_FALSE(r.refusal);
  }
}

// A value the driver cannot convert fails the read of its column; a long
// value whose parts split surrogate pairs is still read whole.
TEST(RunnerTds, ValuesAreReadWholeOrTheReadFails) {
  json unreadable = {{"columns", {"k", {{"name", "v"}, {"type", "varchar"}, {"collation", {9, 4, 208, 4, 0}}}}},
                     {"rows", json::array({json::array({"ok", {{"bytes", {0x41, 0xFF, 0xFE, 0x42}}}})})}};
  std::string long_value = "ža";
  for (int i = 1; i < 3000; ++i) long_value += "😀Řa";
  ScriptedServer server({{"rules", {rule("SELECT k, v FROM t", {unreadable}),
                                    rule("SELECT s FROM t", {tds::rows({"s"}, {{long_value}})})}}});
  auto failed = run_query(session(server.address()), "SELECT k, v FROM t");
  ASSERT_TRUE(failed.error);
  EXPECT_THAT(*failed.error, StartsWith("read col 2: ODBC emitted an error calling 'SQLGetData':\nState: "));
  EXPECT_TRUE(failed.result.empty());

  auto whole = run_query(session(server.address()), "SELECT s FROM t");
  ASSERT_FALSE(whole.error) << *whole.error;
  EXPECT_TRUE(whole.result == "s\n" + long_value + "\n");  // not printed: 20 kB
}

TEST(RunnerTds, ErrorInsideTheResultAfterRows) {
  json reply = tds::rows({"n"}, {{"1"}, {"2"}});
  reply["error"] = {{"number", 245}, {"class", 16}, {"message", "Conversion failed when converting 'x' to int."}};
  ScriptedServer server({{"rules", {rule("SELECT n FROM t", {reply})}}});
  auto r = run_query(session(server.address()), "SELECT n FROM t");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(*r.error, StartsWith("next: ODBC emitted an error calling 'SQLFetch':\nState: "));
  EXPECT_THAT(*r.error, HasSubstr("Native error: 245"));
  EXPECT_EQ(r.error_stage, ErrorStage::Answered);
  EXPECT_TRUE(r.result.empty());
}

// A later statement of the batch fails: the failure is reported, not a
// success with the first result's rows.
TEST(RunnerTds, SecondStatementErrorIsReported) {
  const std::string write_batch =
      "DECLARE @p nvarchar(4000);\nEXEC dbo.epx_Lumra_UseCase_Z @Poznamka = @p OUTPUT;\nSELECT @p AS Poznamka";
  ScriptedServer server(
      {{"rules",
        {rule("SELECT 1 AS a; INSERT INTO t VALUES (1)",
              {tds::rows({"a"}, {{"1"}}), tds::error(2627, 1, 14, "Violation of PRIMARY KEY constraint 'PK_t'.")}),
         rule("UPDATE t SET x = 1; UPDATE u SET y = 1",
              {{{"rowcount", 3}}, tds::error(547, 0, 16, "The UPDATE statement conflicted with the FOREIGN KEY "
                                                          "constraint \"FK_u\".")}),
         rule(write_batch, {{{"done", true}}, tds::rows({"Poznamka"}, {{"Hotovo."}}), {{"done", true}}}),
         rule("UPDATE t SET x = 2; SELECT 2 AS b", {{{"rowcount", 5}}, tds::rows({"b"}, {{"2"}})})}}});

  auto rows_then_error = run_query(session(server.address()), "SELECT 1 AS a; INSERT INTO t VALUES (1)");
  ASSERT_TRUE(rows_then_error.error);
  EXPECT_THAT(*rows_then_error.error, StartsWith("SQL: ODBC emitted an error calling 'SQLMoreResults':\nState: 23000, "
                                                 "Native error: 2627, Message: "));
  EXPECT_EQ(rows_then_error.error_stage, ErrorStage::Answered);
  EXPECT_TRUE(rows_then_error.result.empty());

  auto count_then_error = run_query(session(server.address()), "UPDATE t SET x = 1; UPDATE u SET y = 1");
  ASSERT_TRUE(count_then_error.error);
  EXPECT_THAT(*count_then_error.error, HasSubstr("Native error: 547"));
  EXPECT_EQ(count_then_error.error_stage, ErrorStage::Answered);

  // The write road's batch: the driver passes over the results without a
  // count, so the selection of the output value is the result that is read.
  auto ok = run_query(session(server.address()), write_batch);
  ASSERT_FALSE(ok.error) << *ok.error;
  EXPECT_EQ(ok.result, "Poznamka\nHotovo.\n");

  // A first result that is a row count has no columns: rows come only from
  // the first result, so the later selection is not shown.
  auto count_first = run_query(session(server.address()), "UPDATE t SET x = 2; SELECT 2 AS b");
  ASSERT_FALSE(count_first.error) << *count_first.error;
  EXPECT_EQ(count_first.result, "Dotaz nevrátil žádný výsledek.");
}

TEST(RunnerTds, FiveHundredAndOneRowsGiveFiveHundredAndTheNote) {
  std::vector<std::vector<json>> rows;
  for (int i = 1; i <= 501; ++i) rows.push_back({std::to_string(i), "x" + std::to_string(i)});
  std::vector<std::vector<json>> exactly(rows.begin(), rows.begin() + 500);
  std::vector<std::vector<json>> many = rows;
  for (int i = 502; i <= 3000; ++i) many.push_back({std::to_string(i), "x" + std::to_string(i)});
  ScriptedServer server({{"rules",
                          {rule("SELECT TOP 501 n, v FROM t", {tds::rows({"n", "v"}, rows)}),
                           rule("SELECT n, v FROM t", {tds::rows({"n", "v"}, many), tds::rows({"m"}, {{"1"}})}),
                           rule("SELECT TOP 500 n, v FROM t", {tds::rows({"n", "v"}, exactly)})}}});
  std::string expected = "n\tv\n";
  for (int i = 1; i <= 500; ++i) expected += std::to_string(i) + "\tx" + std::to_string(i) + "\n";

  auto over = run_query(session(server.address()), "SELECT TOP 501 n, v FROM t");
  ASSERT_FALSE(over.error) << *over.error;
  EXPECT_TRUE(over.result == expected + "... (limit 500 řádků)\n");
  EXPECT_EQ(std::count(over.result.begin(), over.result.end(), '\n'), 502);

  // The rows after the 501st and the later results are passed over unread.
  auto more = run_query(session(server.address()), "SELECT n, v FROM t");
  ASSERT_FALSE(more.error) << *more.error;
  EXPECT_TRUE(more.result == over.result);

  auto exact = run_query(session(server.address()), "SELECT TOP 500 n, v FROM t");
  ASSERT_FALSE(exact.error) << *exact.error;
  EXPECT_TRUE(exact.result == expected);
}

// Past the 500th row the runner stops the statement: the server gets an
// attention and stops sending, an error late in the rows it never sent does
// not throw the answer away, and later results of the batch never run.
TEST(RunnerTds, TheCutCancelsTheStatement) {
  constexpr int kRows = 200'000;
  json large = tds::rows({"n", "v"}, {{{{"row_number", true}}, "hodnota"}});
  large["repeat"] = kRows;
  json late_error = large;
  late_error["error"] = {{"number", 8134}, {"class", 16}, {"message", "Divide by zero error encountered."}};
  ScriptedServer server({{"rules",
                          {rule("SELECT n, v FROM velka", {large}),
                           rule("SELECT n, v FROM chybna", {late_error}),
                           rule("SELECT n, v FROM velka; UPDATE t SET x = 1",
                                {large, {{"rowcount", 1}}, tds::error(547, 0, 16, "conflict")})}}});
  std::string expected = "n\tv\n";
  for (int i = 1; i <= 500; ++i) expected += std::to_string(i) + "\thodnota\n";
  expected += "... (limit 500 řádků)\n";

  for (const std::string sql : {"SELECT n, v FROM velka", "SELECT n, v FROM chybna",
                                "SELECT n, v FROM velka; UPDATE t SET x = 1"}) {
    SCOPED_TRACE(sql);
    server.clear_records();
    auto r = run_query(session(server.address()), sql);
    EXPECT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.result == expected) << r.result.substr(0, 200);
    auto attentions = server.records("attention");
    EXPECT_EQ(attentions.size(), 1u);
    for (const auto& attention : attentions) EXPECT_LT(attention.value("rows_sent", kRows), kRows);
  }
}

TEST(RunnerTds, NoRowsAndNoResultSet) {
  ScriptedServer server({{"rules",
                          {rule("SELECT a FROM t WHERE 1 = 0", {tds::rows({"a"}, {})}),
                           rule("EXEC dbo.epx_Lumra_SaveX", {{{"done", true}}}),
                           rule("UPDATE t SET a = 1", {{{"rowcount", 0}}})}}});
  for (const std::string sql : {"SELECT a FROM t WHERE 1 = 0", "EXEC dbo.epx_Lumra_SaveX", "UPDATE t SET a = 1"}) {
    auto r = run_query(session(server.address()), sql);
    ASSERT_FALSE(r.error) << sql << ": " << *r.error;
    EXPECT_EQ(r.result, "Dotaz nevrátil žádný výsledek.") << sql;
    EXPECT_EQ(r.to_json(), R"({"result":"Dotaz nevrátil žádný výsledek.","error":null,"error_stage":null,"refusal":false})");
  }
}

// What reached the server: the LOGIN7 record shows the values exactly as
// typed, quoted ones included.
TEST(RunnerTds, ConnectionStringThatReachedTheServer) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  struct Case {
    std::string user, password, database;
  };
  const std::vector<Case> cases = {
      {"u1", "plain", "DB1"},
      {"u1", "se;cret", "DB1"},       // ';' needs braces
      {"u1", " padded ", "DB1"},      // so do leading and trailing blanks
      {"u1", "{starts", "DB1"},       // and a leading '{'
      {"u1", "half}brace", "DB1"},    // a '}' alone stays as it is
      {"u;1", "Eheslo+ěšč", "Tra;mor 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    server.clear_records();
    auto r = run_query(session(server.address(), c.user, c.password, c.database), "SELECT 1");
    ASSERT_FALSE(r.error) << *r.error;
    auto logins = server.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["user"], c.user);
    EXPECT_EQ(logins[0]["password"], c.password);
    EXPECT_EQ(logins[0]["database"], c.database);
    EXPECT_EQ(logins[0]["refused"], false);
  }
}

TEST(RunnerTds, NulInTheCredentialsIsRefusedBeforeConnecting) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  auto r = run_query(session(server.address(), "u1", std::string("a\0b", 3)), "SELECT 1");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Připojení: hodnota Pwd obsahuje znak NUL");
  EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
  EXPECT_TRUE(server.logins().empty());
}

// A database name that would end its braces early is refused before any
// connection, on the road that probes the derived login first as well.
TEST(RunnerTds, BracedValueWithAClosingBraceNeverConnects) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  Config probing;
  probing.token = "tok";
  probing.server = server.address();
  probing.database = "DB1};Database=OTHER";
  probing.sql_user = "u1";
  probing.sql_password = "heslo";
  probing.auth = "sql";
  for (const Config& config : {probing, session(server.address(), "u1", "x};Database=EVIL;Uid=sa;")}) {
    auto r = run_query(config, "SELECT 1");
    ASSERT_TRUE(r.error);
    EXPECT_THAT(*r.error, StartsWith("Připojení: hodnota "));
    EXPECT_THAT(*r.error, HasSubstr(" obsahuje znak } "));
    EXPECT_EQ(r.error->find("EVIL"), std::string::npos);
    EXPECT_EQ(r.error->find("OTHER"), std::string::npos);
    EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
    EXPECT_FALSE(r.refusal);
  }
  EXPECT_TRUE(server.logins().empty());
}

}  // namespace
}  // namespace lumra
