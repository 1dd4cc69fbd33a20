// The database test stack itself: the real FreeTDS ODBC driver (registered as
// "ODBC Driver 18 for SQL Server") against the scripted TDS responder, and
// the SQLite ODBC driver, through raw ODBC calls.
#include "base/text.hpp"
#include "support/odbc_client.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace {

using lumra::test::ScriptedServer;
using nlohmann::json;
using ::testing::ElementsAre;

using Diag = lumra::test::OdbcDiag;
using Row = lumra::test::OdbcRow;
using Result = lumra::test::OdbcResult;
using Client = lumra::test::OdbcClient;

using lumra::test::tds::rule;
json rows_reply(const std::vector<std::string>& columns, const lumra::test::tds::Rows& rows) {
  return lumra::test::tds::rows(columns, rows);
}
json error_reply(int number, int state, int cls, const std::string& message) {
  return lumra::test::tds::error(number, state, cls, message);
}

TEST(TdsResponder, ResultSetWithNullCzechTextAndLongValue) {
  const std::string long_value = [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += "řádek" + std::to_string(i % 10);  // 9000 units
    return s;
  }();
  ScriptedServer server({{"rules",
                          {rule("SELECT a, b FROM t",
                                {rows_reply({"a", "b"}, {{"1", nullptr},
                                                         {"Příliš žluťoučký kůň", "úpěl"},
                                                         {nullptr, long_value}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "secret", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT a, b FROM t").message, "");
  Result result;
  ASSERT_EQ(client.read(result).message, "");
  EXPECT_THAT(result.columns, ElementsAre("a", "b"));
  ASSERT_EQ(result.rows.size(), 3u);
  EXPECT_EQ(result.rows[0], (Row{"1", std::nullopt}));
  EXPECT_EQ(result.rows[1], (Row{"Příliš žluťoučký kůň", "úpěl"}));
  EXPECT_EQ(result.rows[2][0], std::nullopt);
  EXPECT_EQ(result.rows[2][1], long_value);
  EXPECT_THAT(server.batches(), ElementsAre("SELECT a, b FROM t"));
}

// A server error reaches the client with SQL Server's number as the native
// error and FreeTDS's SQLSTATE for it.
TEST(TdsResponder, ErrorsCarryNativeNumberAndSqlState) {
  struct Case {
    int number, state, cls;
    std::string message, sqlstate;
  };
  const std::vector<Case> cases = {
      {229, 5, 14, "The SELECT permission was denied on the object 'Tabx', database 'DB1', schema 'dbo'.",
       "42000"},
      {230, 1, 14, "The SELECT permission was denied on the column 'c' of the object 'Tabx', database 'DB1', schema 'dbo'.",
       "42000"},
      {262, 1, 14, "CREATE TABLE permission denied in database 'DB1'.", "42000"},
      {208, 1, 16, "Invalid object name 'Nic'.", "42S02"},
      {2627, 1, 14, "Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'.",
       "23000"},
      {547, 0, 16, "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_T\".", "23000"},
      {50000, 1, 16, "Doklad už je uzavřený, nelze ho změnit.", "42000"},
  };
  json rules = json::array();
  for (const auto& c : cases) {
    rules.push_back(rule("EXEC e" + std::to_string(c.number),
                         {error_reply(c.number, c.state, c.cls, c.message)}));
  }
  ScriptedServer server({{"rules", rules}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Diag d = client.exec("EXEC e" + std::to_string(c.number));
    EXPECT_EQ(d.native, c.number);
    EXPECT_EQ(d.state, c.sqlstate);
    EXPECT_THAT(d.message, ::testing::EndsWith(c.message));
  }
}

TEST(TdsResponder, UnscriptedSqlGetsTheDefaultError) {
  ScriptedServer server({{"rules", json::array()}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  Diag d = client.exec("SELECT nic");
  EXPECT_EQ(d.native, 2812);
  EXPECT_THAT(d.message, ::testing::HasSubstr("no scripted answer for: SELECT nic"));

  server.set_script({{"default", {rows_reply({"x"}, {{"v"}})}}});
  ASSERT_EQ(client.exec("SELECT cokoli").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"v"}}));
}

// Several results of one batch: rows, then a row count, then an error that
// only SQLMoreResults reveals.
TEST(TdsResponder, LaterResultsAndSecondStatementError) {
  ScriptedServer server(
      {{"rules",
        {rule("SELECT 1 AS a; UPDATE t SET x = 1; INSERT INTO t VALUES (1)",
              {rows_reply({"a"}, {{"1"}}), {{"rowcount", 3}},
               error_reply(2627, 1, 14, "Violation of PRIMARY KEY constraint 'PK_t'.")}),
         rule("UPDATE t SET x = 2; SELECT 2 AS b", {{{"rowcount", 5}}, rows_reply({"b"}, {{"2"}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");

  ASSERT_EQ(client.exec("SELECT 1 AS a; UPDATE t SET x = 1; INSERT INTO t VALUES (1)").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"1"}}));
  Diag d;
  ASSERT_TRUE(client.more(d));
  EXPECT_EQ(client.row_count(), 3);
  EXPECT_FALSE(client.more(d));
  EXPECT_EQ(d.native, 2627);
  EXPECT_EQ(d.state, "23000");

  // A first result that is a row count has no columns; the rows come next.
  ASSERT_EQ(client.exec("UPDATE t SET x = 2; SELECT 2 AS b").message, "");
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_TRUE(r.columns.empty());
  EXPECT_EQ(client.row_count(), 5);
  d = {};
  ASSERT_TRUE(client.more(d));
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_THAT(r.columns, ElementsAre("b"));
  EXPECT_FALSE(client.more(d));
  EXPECT_EQ(d.message, "");
}

// An error inside a result set, after some rows (a conversion failing on a
// later row, say), shows at the fetch.
TEST(TdsResponder, ErrorAfterRowsInsideAResult) {
  json reply = rows_reply({"n"}, {{"1"}, {"2"}});
  reply["error"] = {{"number", 245}, {"class", 16}, {"message", "Conversion failed."}};
  ScriptedServer server({{"rules", {rule("SELECT n FROM t", {reply})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT n FROM t").message, "");
  Result r;
  Diag d = client.read(r);
  EXPECT_EQ(d.native, 245);
  EXPECT_EQ(r.rows, (std::vector<Row>{{"1"}, {"2"}}));
}

// FreeTDS reports a connection that the server closes mid-answer as
// 01000 / 20017, a reset one as HY000 "Unknown error", and every later call
// on the dead connection as 08S01.
TEST(TdsResponder, ConnectionDropped) {
  json closed = rows_reply({"n"}, {{"1"}, {"2"}, {"3"}});
  closed["drop_after_rows"] = 2;
  json reset = closed;
  reset["drop_mode"] = "reset";
  ScriptedServer server({{"rules",
                          {rule("SELECT n FROM t", {closed}), rule("SELECT n FROM r", {reset}),
                           rule("EXEC p", {rows_reply({"a"}, {{"1"}}), {{"drop", true}}})}},
                         {"drop_after_login", {"odpadni"}}});
  {
    Client client;
    ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
    ASSERT_EQ(client.exec("SELECT n FROM t").message, "");
    Result r;
    Diag d = client.read(r);
    EXPECT_EQ(d.state, "01000");
    EXPECT_EQ(d.native, 20017);
    EXPECT_THAT(d.message, ::testing::HasSubstr("Unexpected EOF from the server"));
    EXPECT_EQ(r.rows, (std::vector<Row>{{"1"}, {"2"}}));
    client.close();
    EXPECT_EQ(client.exec("SELECT n FROM t").state, "08S01");
  }
  {
    Client client;
    ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
    // A reset may discard rows the client has not read yet, so the failure
    // shows at the execution or at a fetch.
    Diag d = client.exec("SELECT n FROM r");
    Result r;
    if (d.state.empty()) d = client.read(r);
    EXPECT_EQ(d.state, "HY000");
    EXPECT_EQ(d.native, 0);
    client.close();
    EXPECT_EQ(client.exec("SELECT n FROM r").state, "08S01");
  }
  {
    // The driver reads past the first result's end before it reports "no
    // more rows", so a drop right after a result shows at its last fetch.
    Client client;
    ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
    ASSERT_EQ(client.exec("EXEC p").message, "");
    Result r;
    EXPECT_EQ(client.read(r).native, 20017);
    EXPECT_EQ(r.rows, (std::vector<Row>{{"1"}}));
  }
  {
    Client client;
    ASSERT_EQ(client.connect(server.connection_string("odpadni", "p", "DB1")).message, "");
    Diag d = client.exec("SELECT n FROM t");
    EXPECT_FALSE(d.state.empty());
    EXPECT_EQ(client.exec("SELECT n FROM t").state, "08S01");
  }
}

TEST(TdsResponder, UnreachableServer) {
  Client client;
  Diag d = client.connect("Driver={ODBC Driver 18 for SQL Server};Server=" +
                          lumra::test::unreachable_server_address() +
                          ";Database=DB1;Uid=u1;Pwd=p;TrustServerCertificate=yes;AutoTranslate=no;");
  EXPECT_EQ(d.state, "08S01");
  EXPECT_EQ(d.native, 20009);
}

TEST(TdsResponder, LoginRefused) {
  ScriptedServer server({{"refuse_logins", {"lumra_0badc0de"}}});
  Client client;
  Diag d = client.connect(server.connection_string("lumra_0badc0de", "E00", "DB1"));
  EXPECT_EQ(d.state, "42000");  // FreeTDS has no SQLSTATE of its own for 18456
  EXPECT_EQ(d.native, 18456);
  EXPECT_THAT(d.message, ::testing::HasSubstr("Login failed for user 'lumra_0badc0de'."));
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0]["refused"].get<bool>());

  Client other;
  EXPECT_EQ(other.connect(server.connection_string("lumra", "E11", "DB1")).message, "");
}

TEST(TdsResponder, AcceptLoginsChecksPasswordsAndDatabases) {
  ScriptedServer server({{"accept_logins", {{"lumra", "Eabc"}, {"any", nullptr}}},
                         {"databases", {"DB1", "DB2"}}});
  struct Case {
    std::string user, password, database;
    long native;
  };
  for (const Case& c : std::vector<Case>{{"lumra", "Eabc", "DB1", 0},
                                        {"lumra", "wrong", "DB1", 18456},
                                        {"any", "whatever", "db2", 0},
                                        {"nobody", "Eabc", "DB1", 18456},
                                        {"lumra", "Eabc", "Jina", 18456}}) {
    SCOPED_TRACE(c.user + "/" + c.database);
    Client client;
    Diag d = client.connect(server.connection_string(c.user, c.password, c.database));
    EXPECT_EQ(d.native, c.native);
  }
}

// What FreeTDS does with the password piece: the ODBC brace form {a;b} gives
// a;b; a "}" in an unquoted value is kept as it is; "}}" inside braces is NOT
// turned back into one "}".
TEST(TdsResponder, Login7FieldsAndPasswordQuoting) {
  ScriptedServer server({{"rules", {rule("SELECT 1", {rows_reply({"x"}, {{"1"}})})}}});
  struct Case {
    std::string pwd_piece, expected;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},       {"{a;b}", "a;b"},     {"a}b", "a}b"},
      {"{a}}b}", "a}}b"},       {"{ x }", " x "},     {"Eheslo+ěšč", "Eheslo+ěšč"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pwd_piece);
    server.clear_records();
    Client client;
    ASSERT_EQ(client.connect(server.connection_string("lumra_12345678", c.pwd_piece, "Tramor001")).message, "");
    ASSERT_EQ(client.exec("SELECT 1").message, "");
    auto logins = server.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["password"], c.expected);
    EXPECT_EQ(logins[0]["user"], "lumra_12345678");
    EXPECT_EQ(logins[0]["database"], "Tramor001");
    EXPECT_EQ(logins[0]["refused"], false);
    auto batches = server.records("batch");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["database"], "Tramor001");
    EXPECT_EQ(batches[0]["user"], "lumra_12345678");
  }
}

// Rules scoped to the current database follow USE and use_database replies.
TEST(TdsResponder, RulesFollowTheCurrentDatabase) {
  json rules = {
      {{"sql", "SELECT DB_NAME()"}, {"database", "DB1"}, {"replies", {rows_reply({""}, {{"DB1"}})}}},
      {{"sql", "SELECT DB_NAME()"}, {"database", "DB2"}, {"replies", {rows_reply({""}, {{"DB2"}})}}},
      rule("EXEC prepni", {{{"use_database", "DB2"}}, {{"done", true}}}),
  };
  ScriptedServer server({{"rules", rules}, {"databases", {"DB1", "DB2"}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  auto name = [&] {
    Result r;
    EXPECT_EQ(client.exec("SELECT DB_NAME()").message, "");
    EXPECT_EQ(client.read(r).message, "");
    return r.rows.empty() ? std::string("?") : r.rows[0][0].value_or("NULL");
  };
  EXPECT_EQ(name(), "DB1");
  ASSERT_EQ(client.exec("EXEC prepni").message, "");
  EXPECT_EQ(name(), "DB2");
  ASSERT_EQ(client.exec("USE [DB1]").message, "");
  EXPECT_EQ(name(), "DB1");
  EXPECT_EQ(client.exec("USE Jina").native, 911);
  EXPECT_THAT(server.batches(), ElementsAre("SELECT DB_NAME()", "EXEC prepni", "SELECT DB_NAME()",
                                            "USE [DB1]", "SELECT DB_NAME()", "USE Jina"));
}

TEST(TdsResponder, OnceRulesAndUserScope) {
  json rules = {
      {{"sql", "SELECT 1"}, {"once", true}, {"replies", {rows_reply({"x"}, {{"first"}})}}},
      {{"sql", "SELECT 1"}, {"user", "u2"}, {"replies", {rows_reply({"x"}, {{"u2"}})}}},
      rule("SELECT 1", {rows_reply({"x"}, {{"later"}})}),
  };
  ScriptedServer server({{"rules", rules}});
  auto ask = [&](const std::string& user) {
    Client client;
    EXPECT_EQ(client.connect(server.connection_string(user, "p", "DB1")).message, "");
    Result r;
    EXPECT_EQ(client.exec("SELECT 1").message, "");
    EXPECT_EQ(client.read(r).message, "");
    return r.rows.empty() ? std::string("?") : r.rows[0][0].value_or("NULL");
  };
  EXPECT_EQ(ask("u1"), "first");
  EXPECT_EQ(ask("u2"), "u2");
  EXPECT_EQ(ask("u1"), "later");
}

// Many rows, a cursor closed early (the driver cancels the rest), and the
// connection still usable afterwards.
TEST(TdsResponder, CursorClosedBeforeTheLastRow) {
  json rows = json::array();
  for (int i = 0; i < 3000; ++i) rows.push_back({std::to_string(i), "hodnota " + std::to_string(i)});
  ScriptedServer server({{"rules", {rule("SELECT n, t FROM velka", {rows_reply({"n", "t"}, rows)}),
                                    rule("SELECT 2", {rows_reply({"x"}, {{"2"}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT n, t FROM velka").message, "");
  // Read nothing, start the next statement: the driver must finish the first.
  Result r;
  Diag closed;
  client.more(closed);  // moves past (discards) the first result
  ASSERT_EQ(client.exec("SELECT 2").message, "");
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"2"}}));
}

// A slow answer still arrives whole; a query time-out cancels it (HYT00),
// the responder answers the cancel and the connection stays usable.
TEST(TdsResponder, SlowAnswerAndCancel) {
  ScriptedServer server(
      {{"rules",
        {{{"sql", "WAITFOR DELAY '00:00:00.2'"}, {"delay_ms", 200}, {"replies", {rows_reply({"x"}, {{"ok"}})}}},
         rule("SELECT pomalu", {rows_reply({"x"}, {{"a"}}), {{"delay_ms", 10000}}, rows_reply({"y"}, {{"b"}})}),
         rule("SELECT 3", {rows_reply({"x"}, {{"3"}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("WAITFOR DELAY '00:00:00.2'").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"ok"}}));

  // The pause comes after the first result: the driver waits for the
  // result's end at the last fetch, times out there and cancels.
  client.set_query_timeout(1);
  ASSERT_EQ(client.exec("SELECT pomalu").message, "");
  EXPECT_EQ(client.read(r).state, "HYT00");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"a"}}));
  client.close();
  ASSERT_EQ(client.exec("SELECT 3").message, "");
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"3"}}));
  EXPECT_EQ(server.records("attention").size(), 1u);
}

TEST(TdsResponder, ConcurrentConnections) {
  ScriptedServer server({{"rules",
                          {{{"sql", "SELECT pomalu"}, {"delay_ms", 300}, {"replies", {rows_reply({"x"}, {{"slow"}})}}},
                           rule("SELECT rychle", {rows_reply({"x"}, {{"fast"}})})}}});
  std::string slow, fast;
  std::thread t([&] {
    Client client;
    if (!client.connect(server.connection_string("u1", "p", "DB1")).message.empty()) return;
    Result r;
    client.exec("SELECT pomalu");
    client.read(r);
    if (!r.rows.empty()) slow = r.rows[0][0].value_or("");
  });
  {
    Client client;
    ASSERT_EQ(client.connect(server.connection_string("u2", "p", "DB1")).message, "");
    Result r;
    ASSERT_EQ(client.exec("SELECT rychle").message, "");
    ASSERT_EQ(client.read(r).message, "");
    fast = r.rows.at(0)[0].value_or("");
  }
  t.join();
  EXPECT_EQ(slow, "slow");
  EXPECT_EQ(fast, "fast");
}

TEST(TdsResponder, BadScriptIsRefused) {
  EXPECT_THROW(ScriptedServer({{"rules", {{{"replies", json::array()}}}}}), std::runtime_error);
  EXPECT_THROW(ScriptedServer({{"rules", {rule("x", {{{"columns", {"a"}}, {"rows", {"not a row"}}}})}}}),
               std::runtime_error);
  EXPECT_THROW(ScriptedServer({{"rules", {{{"sql", "x"}, {"replys", json::array()}}}}}), std::runtime_error);
  ScriptedServer server;
  EXPECT_THROW(server.set_script({{"rules", {{{"sql", "x"}, {"replies", {{{"rowcount", 1}, {"done", true}}}}}}}}),
               std::runtime_error);
  for (const json& repeat : {json(-1), json("10"), json(true), json(1.5)}) {
    json reply = rows_reply({"a"}, {{"1"}});
    reply["repeat"] = repeat;
    EXPECT_THROW(server.set_script({{"rules", {rule("x", {reply})}}}), std::runtime_error) << repeat;
  }
  EXPECT_THROW(server.set_script({{"rules", {rule("x", {{{"rowcount", 1}, {"repeat", 2}}})}}}), std::runtime_error);
}

// The product closes its cursor after at most 501 rows: the driver cancels
// the rest and the connection serves the next statement.
TEST(TdsResponder, CursorClosedEarlyIsCancelled) {
  json rows = json::array();
  for (int i = 0; i < 5000; ++i) rows.push_back({std::to_string(i)});
  ScriptedServer server({{"rules", {rule("SELECT n FROM velka", {rows_reply({"n"}, rows)}),
                                    rule("SELECT 2", {rows_reply({"x"}, {{"2"}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT n FROM velka").message, "");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(client.stmt())));
  client.close();
  ASSERT_EQ(client.exec("SELECT 2").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"2"}}));
}

// A long result is streamed: an attention in the middle stops it, the
// responder answers it as SQL Server does and records how far it got, and
// the connection serves the next statement.
TEST(TdsResponder, AttentionStopsAStreamedResult) {
  constexpr int kRows = 1'000'000;
  json huge = rows_reply({"n", "t"}, {{{{"row_number", true}}, "hodnota"}, {{{"row_number", true}}, nullptr}});
  huge["repeat"] = kRows;
  ScriptedServer server({{"rules", {rule("SELECT n, t FROM obri", {huge}), rule("SELECT 2", {rows_reply({"x"}, {{"2"}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT n, t FROM obri").message, "");
  std::vector<Row> first;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(client.stmt())));
    Row row;
    for (SQLUSMALLINT c = 1; c <= 2; ++c) {
      char16_t buf[64] = {};
      SQLLEN ind = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(client.stmt(), c, SQL_C_WCHAR, buf, sizeof buf, &ind)));
      if (ind == SQL_NULL_DATA) {
        row.push_back(std::nullopt);
      } else {
        row.push_back(lumra::utf16_to_utf8(std::u16string(buf, static_cast<std::size_t>(ind) / 2)));
      }
    }
    first.push_back(row);
  }
  EXPECT_EQ(first, (std::vector<Row>{{"1", "hodnota"}, {"2", std::nullopt}, {"3", "hodnota"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLCancel(client.stmt())));
  client.close();
  ASSERT_EQ(client.exec("SELECT 2").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"2"}}));
  auto attentions = server.records("attention");
  ASSERT_EQ(attentions.size(), 1u);
  EXPECT_GE(attentions[0].value("rows_sent", 0), 3);
  EXPECT_LT(attentions[0].value("rows_sent", kRows), kRows / 10);
}

// What the driver sends by itself is recorded but kept out of batches().
TEST(TdsResponder, DriverHousekeepingAndTransactions) {
  ScriptedServer server({{"rules", {rule("UPDATE t SET x = 1", {{{"rowcount", 1}}})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(client.dbc(), SQL_ATTR_TXN_ISOLATION,
                                              reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(client.dbc(), SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  ASSERT_EQ(client.exec("UPDATE t SET x = 1").message, "");
  EXPECT_EQ(client.row_count(), 1);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, client.dbc(), SQL_ROLLBACK)));
  EXPECT_THAT(server.batches(), ElementsAre("UPDATE t SET x = 1"));
  std::vector<std::string> seen;
  for (const auto& rec : server.records()) {
    const std::string kind = rec["kind"];
    if (kind == "tm") seen.push_back("tm " + rec["request"].get<std::string>());
    if (kind == "batch") seen.push_back((rec["driver"].get<bool>() ? "driver " : "batch ") + rec["sql"].get<std::string>());
  }
  EXPECT_THAT(seen, ElementsAre("driver SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", "tm begin",
                                "batch UPDATE t SET x = 1", "tm rollback"));
}

// A batch longer than one TDS packet (migrations send tens of kilobytes)
// is put together again and matched exactly, CR LF included.
TEST(TdsResponder, LongBatchSpanningPackets) {
  std::string sql = "SET NOCOUNT ON;\r\n";
  for (int i = 0; i < 2000; ++i) sql += "INSERT INTO dbo.T (a) VALUES (N'řádek " + std::to_string(i) + "');\r\n";
  ScriptedServer server({{"rules", {rule(sql, {lumra::test::tds::done()})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec(sql).message, "");
  EXPECT_THAT(server.batches(), ElementsAre(sql));
}

// Integer columns arrive in the driver's text form; PRINT output does not
// disturb the result.
TEST(TdsResponder, IntColumnsAndInfoMessages) {
  ScriptedServer server(
      {{"rules",
        {rule("EXEC p", {{{"info", {{"number", 0}, {"message", "ahoj"}}}},
                         {{"columns", {{{"name", "n"}, {"type", "int"}}, "t"}},
                          {"rows", {{-42, "a"}, {nullptr, "b"}, {2147483647, nullptr}}}}})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("EXEC p").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_THAT(r.columns, ElementsAre("n", "t"));
  EXPECT_EQ(r.rows, (std::vector<Row>{{"-42", "a"}, {std::nullopt, "b"}, {"2147483647", std::nullopt}}));
}

// Raw UTF-16 code units reach the client as they are, a lone surrogate too.
TEST(TdsResponder, RawUtf16Units) {
  ScriptedServer server({{"rules", {rule("SELECT s", {rows_reply({"s"}, {{{{"utf16", {0x61, 0xD800, 0x62}}}}})})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT s").message, "");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(client.stmt())));
  char16_t buf[16] = {};
  SQLLEN ind = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(client.stmt(), 1, SQL_C_WCHAR, buf, sizeof buf, &ind)));
  ASSERT_EQ(ind, 6);
  EXPECT_EQ(std::u16string(buf, 3), (std::u16string{u'a', static_cast<char16_t>(0xD800), u'b'}));
}

// VARCHAR columns come in their collation's code page; raw bytes go out as
// given, so a test can send what the driver cannot convert.
TEST(TdsResponder, VarcharInItsCollation) {
  json reply = {{"columns", {{{"name", "v"}, {"type", "varchar"}}}},
                {"rows", json::array({json::array({"Žák"}), json::array({{{"bytes", {0x9E, 0x61}}}}),
                                      json::array({nullptr})})}};
  ScriptedServer server({{"rules", {rule("SELECT v", {reply})}}});
  Client client;
  ASSERT_EQ(client.connect(server.connection_string("u1", "p", "DB1")).message, "");
  ASSERT_EQ(client.exec("SELECT v").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<Row>{{"Žák"}, {"ža"}, {std::nullopt}}));
}

// Both drivers are registered under the names the product looks for.
TEST(OdbcEnvironment, DriversAreRegistered) {
  EXPECT_THAT(lumra::test::odbc_driver_names(),
              ::testing::UnorderedElementsAre("ODBC Driver 18 for SQL Server", "SQLite3"));
  EXPECT_TRUE(std::filesystem::exists(lumra::test::odbc_environment_folder() / "odbcinst.ini"));
}

// The builders keep a one-row result of two texts a row (plain nlohmann
// braces would make it the object {"x": "y"}).
TEST(TdsScriptBuilders, OneRowOfTwoTextsStaysARow) {
  EXPECT_EQ(lumra::test::tds::rows({"a", "b"}, {{"x", "y"}}),
            json::parse(R"({"columns":["a","b"],"rows":[["x","y"]]})"));
  EXPECT_EQ(lumra::test::tds::rule("S", {lumra::test::tds::rowcount(2)}),
            json::parse(R"({"sql":"S","replies":[{"rowcount":2}]})"));
}

TEST(SqliteDriver, RealEngineThroughOdbc) {
  const auto db = lumra::test::make_sqlite_database(
      "CREATE TABLE t (a INTEGER, b TEXT);"
      "INSERT INTO t VALUES (1, NULL);"
      "INSERT INTO t VALUES (2, 'Příliš žluťoučký kůň');"
      "INSERT INTO t VALUES (3, printf('%.5000c', 'x'));");
  Client client;
  ASSERT_EQ(client.connect(lumra::test::sqlite_connection_string(db)).message, "");
  ASSERT_EQ(client.exec("SELECT a, b FROM t ORDER BY a").message, "");
  Result r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_THAT(r.columns, ElementsAre("a", "b"));
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0], (Row{"1", std::nullopt}));
  EXPECT_EQ(r.rows[1], (Row{"2", "Příliš žluťoučký kůň"}));
  EXPECT_EQ(r.rows[2][1], std::string(5000, 'x'));
}

}  // namespace
