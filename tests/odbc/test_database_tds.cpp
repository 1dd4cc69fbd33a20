// The query helpers and both connection-string forms end to end: the real
// FreeTDS driver (registered as "ODBC Driver 18 for SQL Server") against the
// scripted TDS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "core/db_prava.hpp"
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
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Pairs = std::vector<std::pair<std::string, std::string>>;

json error_reply(int number, int cls, const std::string& message) {
  return {{"error", {{"number", number}, {"class", cls}, {"message", message}}}};
}
json rule(const std::string& sql, json replies) { return {{"sql", sql}, {"replies", replies}}; }

std::string session_string(const ScriptedServer& server, const std::string& password = "heslo") {
  auto cs = session_connection_string(test::explicit_session(server.address(), "DB1", "tok", "u1", password));
  EXPECT_TRUE(cs);
  return cs.value_or("");
}

TEST(HelpersTds, SessionConnectionStringForms) {
  Config c;
  c.server = "srv";
  c.database = "DB1";
  c.sql_user = "typed";
  c.sql_password = "pw;x";
  c.explicit_credentials = true;
  EXPECT_EQ(session_connection_string(c).value(),
            "Driver={ODBC Driver 18 for SQL Server};Server=srv;Database=DB1;Uid=typed;Pwd={pw;x};"
            "TrustServerCertificate=yes;AutoTranslate=no;TDS_Version=7.4;ClientCharset=UTF-8;");
  c.auth = "windows";
  EXPECT_EQ(session_connection_string(c).value(),
            "Driver={ODBC Driver 18 for SQL Server};Server=srv;Database=DB1;Trusted_Connection=yes;"
            "TrustServerCertificate=yes;AutoTranslate=no;TDS_Version=7.4;ClientCharset=UTF-8;");
  c.auth = "Windows";  // only the exact lower-case word selects Windows authentication
  EXPECT_THAT(session_connection_string(c).value(), HasSubstr(";Uid=typed;"));
}

TEST(HelpersTds, ListsPairsAndStatements) {
  ScriptedServer server(
      {{"rules",
        {rule("SELECT SUSER_SNAME() + CHAR(31) + 'x'", {tds::rows({""}, {{"u1\x1f" "x"}, {nullptr}})}),
         rule("SELECT a, b FROM t", {tds::rows({"a", "b"}, {{"1", nullptr}, {nullptr, "dvě"}})}),
         rule("SELECT a FROM t", {tds::rows({"a"}, {{"jen"}})}),
         rule("UPDATE t SET a = 1", {{{"rowcount", 2}}}),
         rule("INSERT INTO t VALUES (1);\nSELECT a FROM t", {{{"rowcount", 1}}, tds::rows({"a"}, {{"1"}})})}}});
  const std::string cs = session_string(server);

  auto list = query_rows(cs, "SELECT SUSER_SNAME() + CHAR(31) + 'x'");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<std::string>{"u1\x1f" "x", ""}));
  EXPECT_EQ(split_fields((*list)[0]), (std::vector<std::string>{"u1", "x"}));

  auto pairs = query_pairs(cs, "SELECT a, b FROM t");
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(*pairs, (Pairs{{"1", ""}, {"", "dvě"}}));
  auto single = query_pairs(cs, "SELECT a FROM t");
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (Pairs{{"jen", ""}}));

  auto update = query_rows(cs, "UPDATE t SET a = 1");
  ASSERT_TRUE(update) << update.error();
  EXPECT_TRUE(update->empty());
  EXPECT_TRUE(execute_sql(cs, "UPDATE t SET a = 1"));
  // Rows come only from the first result: a leading row count leaves none.
  auto insert_select = query_rows(cs, "INSERT INTO t VALUES (1);\nSELECT a FROM t");
  ASSERT_TRUE(insert_select) << insert_select.error();
  EXPECT_TRUE(insert_select->empty());

  EXPECT_EQ(server.batches(),
            (std::vector<std::string>{"SELECT SUSER_SNAME() + CHAR(31) + 'x'", "SELECT a, b FROM t", "SELECT a FROM t",
                                      "UPDATE t SET a = 1", "UPDATE t SET a = 1",
                                      "INSERT INTO t VALUES (1);\nSELECT a FROM t"}));
}

// The whole batch is gone through: an error of a later statement fails the
// helper instead of passing as success.
TEST(HelpersTds, LaterStatementErrorsAreReported) {
  const std::string transaction =
      "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\nDELETE FROM t;\nINSERT INTO t VALUES (1);\nCOMMIT TRANSACTION;";
  ScriptedServer server(
      {{"rules",
        {rule(transaction, {{{"rowcount", 4}}, error_reply(2627, 14, "Violation of PRIMARY KEY constraint 'PK_t'.")}),
         rule("SELECT a FROM t; SELECT * FROM nic",
              {tds::rows({"a"}, {{"1"}}), error_reply(208, 16, "Invalid object name 'nic'.")})}}});
  const std::string cs = session_string(server);

  auto exec = execute_sql(cs, transaction);
  ASSERT_FALSE(exec);
  EXPECT_THAT(exec.error(), StartsWith("SQL: ODBC emitted an error calling 'SQLMoreResults':\nState: 23000, "
                                       "Native error: 2627, Message: "));
  for (const auto& error : {query_rows(cs, transaction).error(), query_pairs(cs, transaction).error()}) {
    EXPECT_THAT(error, HasSubstr("Native error: 2627"));
  }
  auto rows = query_rows(cs, "SELECT a FROM t; SELECT * FROM nic");
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error(), HasSubstr("Native error: 208"));
}

// A value the driver cannot convert (here bytes that are not UTF-8 in a UTF-8
// collation) fails the query; it is never passed off as an empty or a
// half-read text.
json unreadable_varchar(int column_of_two, const json& bytes) {
  json columns = json::array();
  json row = json::array();
  for (int c = 1; c <= 2; ++c) {
    if (c == column_of_two) {
      columns.push_back({{"name", "v"}, {"type", "varchar"}, {"collation", {9, 4, 208, 4, 0}}});
      row.push_back({{"bytes", bytes}});
    } else {
      columns.push_back("k");
      row.push_back("ok");
    }
  }
  return {{"columns", columns}, {"rows", json::array({json::array({"a", "b"}), row})}};
}

TEST(HelpersTds, UnreadableValueFailsTheQuery) {
  struct Case {
    std::string what;
    json bytes;
  };
  const std::vector<Case> cases = {
      {"lead byte alone", {0xC3}},
      {"cut sequence", {0x41, 0xC3}},
      {"invalid bytes", {0x41, 0xFF, 0xFE, 0x42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int column : {1, 2}) {
      ScriptedServer server({{"rules", {rule("SELECT k, v FROM t", {unreadable_varchar(column, c.bytes)})}}});
      const std::string cs = session_string(server);
      auto pairs = query_pairs(cs, "SELECT k, v FROM t");
      ASSERT_FALSE(pairs) << "column " << column << ": " << json(*pairs).dump();
      EXPECT_THAT(pairs.error(), StartsWith("read: ODBC emitted an error calling 'SQLGetData':\nState: "));
      if (column == 1) {
        auto rows = query_rows(cs, "SELECT k, v FROM t");
        ASSERT_FALSE(rows) << json(*rows).dump();
        EXPECT_THAT(rows.error(), StartsWith("read: ODBC emitted an error calling 'SQLGetData':\nState: "));
      }
    }
  }
}

TEST(HelpersTds, FailureTexts) {
  ScriptedServer server({{"rules",
                          {rule("SELECT * FROM Tabx", {error_reply(229, 14, "The SELECT permission was denied on the "
                                                                         "object 'Tabx'.")})}},
                         {"refuse_logins", {"nikdo"}}});
  const std::string cs = session_string(server);
  auto denied = query_rows(cs, "SELECT * FROM Tabx");
  ASSERT_FALSE(denied);
  EXPECT_THAT(denied.error(), StartsWith("SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: 42000, "
                                         "Native error: 229, Message: "));

  // Connect failures name the driver, server and database, never the login.
  Pripojeni refused{"nikdo", "tajne;heslo", false, "DB1"};
  auto admin = admin_connection_string_for_server(refused, server.address());
  ASSERT_TRUE(admin);
  for (const auto& error : {query_rows(*admin, "SELECT 1").error(), execute_sql(*admin, "SELECT 1").error()}) {
    EXPECT_THAT(error, StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: "));
    EXPECT_THAT(error, HasSubstr("Native error: 18456"));
    EXPECT_THAT(error, EndsWith(" [Driver={ODBC Driver 18 for SQL Server};Server=" + server.address() + ";Database=DB1]"));
    EXPECT_EQ(error.find("tajne"), std::string::npos);
  }
  auto pairs = query_pairs(*admin, "SELECT 1");
  ASSERT_FALSE(pairs);
  EXPECT_THAT(pairs.error(), HasSubstr("Native error: 18456"));
  EXPECT_EQ(pairs.error().find("[Driver="), std::string::npos);

  Pripojeni nowhere{"u1", "p", false, "DB1"};
  auto unreachable = query_rows(admin_connection_string_for_server(nowhere, test::unreachable_server_address()).value(),
                                "SELECT 1");
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error(), StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: 08"));
}

// The administrator's connection goes to the server that the settings files
// name, with the credentials from the page exactly as typed.
TEST(HelpersTds, AdminConnectionUsesTheSettingsServer) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  test::TempDir folder;
  folder.write("Tramor.INI", "[SqlServer]\r\nServer=" + server.address() + "\r\nSystemDB=Tramor000\r\n");
  Pripojeni conn{"sa", " heslo;se{stredníkem", false, "Tramor001"};
  auto cs = admin_connection_string(conn, folder.path());
  ASSERT_TRUE(cs) << cs.error();
  EXPECT_EQ(*cs, "Driver={ODBC Driver 18 for SQL Server};Server=" + server.address() +
                     ";Database=Tramor001;Uid=sa;Pwd={ heslo;se{stredníkem};TrustServerCertificate=yes;AutoTranslate=no;"
                     "TDS_Version=7.4;ClientCharset=UTF-8;");
  // A braced value with a '}' could end early under FreeTDS: it is refused.
  Pripojeni braced{"sa", " heslo;se}stredníkem", false, "Tramor001"};
  auto refused = admin_connection_string(braced, folder.path());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("Připojení: hodnota Pwd obsahuje znak } "));
  Pripojeni plain{"sa", "he}slo", false, "Tramor001"};
  auto rows = query_rows(admin_connection_string(plain, folder.path()).value(), "SELECT 1");
  ASSERT_TRUE(rows) << rows.error();
  auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["user"], "sa");
  EXPECT_EQ(logins[0]["password"], "he}slo");
  EXPECT_EQ(logins[0]["database"], "Tramor001");

  // Without a server in the settings the value is empty and the connect fails.
  test::TempDir empty;
  auto none = admin_connection_string(plain, empty.path());
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, HasSubstr(";Server=;Database=Tramor001;"));
  auto failed = query_rows(*none, "SELECT 1");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("Připojení: "));
}

// A server that accepts the connection and then never answers: the login
// gives up after the 15 s the original platform's driver waits, instead of
// hanging for ever. The test's own way out resets the connection.
TEST(HelpersTds, SilentServerEndsTheLoginAfterFifteenSeconds) {
  test::SilentListener silent;
  Pripojeni conn{"u1", "heslo", false, "DB1"};
  const std::string cs = admin_connection_string_for_server(conn, silent.address()).value();
  const auto start = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] { return query_rows(cs, "SELECT 1"); });
  const bool ended = pending.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - start;
  if (!ended) silent.close();
  auto rows = pending.get();
  ASSERT_TRUE(ended) << "the login was still waiting after 40 s";
  EXPECT_GE(waited, std::chrono::seconds(14));
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error(), StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: HYT00, "));
  EXPECT_THAT(rows.error(), HasSubstr("Timeout expired"));
  EXPECT_THAT(rows.error(), EndsWith(" [Driver={ODBC Driver 18 for SQL Server};Server=" + silent.address() +
                                     ";Database=DB1]"));
}

// Values from the page and the command line go into LOGIN7 exactly as typed
// and can never set another attribute: a value that would need braces and
// holds a '}' is refused before any connection.
// A login name with a backslash, and a server whose port would be read as
// another one, never reach a server: the scripted server sees no login, on
// either road to a connection string.
TEST(HelpersTds, WindowsStyleLoginAndLoosePortsNeverConnect) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string server, user, key;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1," + port, "DOMENA\\sa", "Uid"},
      {"127.0.0.1," + std::to_string(server.port() + 65536), "sa", "Server"},
      {"127.0.0.1," + port + "xyz", "sa", "Server"},
      {"127.0.0.1,+" + port, "sa", "Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " " + c.user);
    auto admin = admin_connection_string_for_server(Pripojeni{c.user, "tajne", false, "DB1"}, c.server);
    ASSERT_FALSE(admin) << *admin;
    EXPECT_THAT(admin.error(), StartsWith("Připojení: hodnota " + c.key + " "));
    auto session = session_connection_string(test::explicit_session(c.server, "DB1", "tok", c.user, "tajne"));
    ASSERT_FALSE(session) << *session;
    EXPECT_EQ(session.error(), admin.error());
    auto run = run_query(test::explicit_session(c.server, "DB1", "tok", c.user, "tajne"), "SELECT 1");
    ASSERT_TRUE(run.error);
    EXPECT_EQ(*run.error, admin.error());
    EXPECT_EQ(run.error_stage, ErrorStage::NotSent);
  }
  EXPECT_TRUE(server.logins().empty());
}

TEST(HelpersTds, HostileConnectionValuesChangeNoOtherAttribute) {
  ScriptedServer server({{"default", {tds::rows({"x"}, {{"1"}})}}});
  struct Value {
    std::string text;
    bool accepted;
  };
  const std::vector<Value> values = {
      {"x};Database=EVIL;Uid=sa;", false},
      {"DB1};Database=OTHER", false},
      {"{x};Uid=sa", false},
      {"{DB1}", false},
      {" x}", false},
      {"x} ", false},
      {"}};Trusted_Connection=yes", false},
      {"x;Uid=sa;Database=EVIL", true},  // braced, read as one value
      {"{x", true},
      {"{", true},
      {"x}", true},  // needs no braces: a '}' stays as it is
      {"}", true},
      {"a}}b", true},
      {"}Uid=sa{", true},
      {" lead", true},
      {"trail\t", true},
      {"Pwd=x", true},
  };
  // Both roads to a connection string: the administrator's (from the page)
  // and the session's (from the command line).
  struct Road {
    std::string name;
    std::function<std::expected<std::string, std::string>(const std::string&, const std::string&,
                                                          const std::string&)>
        build;
  };
  const std::vector<Road> roads = {
      {"admin",
       [&](const std::string& user, const std::string& password, const std::string& database) {
         return admin_connection_string_for_server(Pripojeni{user, password, false, database}, server.address());
       }},
      {"session",
       [&](const std::string& user, const std::string& password, const std::string& database) {
         return session_connection_string(test::explicit_session(server.address(), database, "tok", user, password));
       }},
  };
  auto login_of = [&](const std::string& cs) -> std::optional<json> {
    server.clear_records();
    auto rows = query_rows(cs, "SELECT 1");
    EXPECT_TRUE(rows) << rows.error();
    auto logins = server.logins();
    if (logins.size() != 1) return std::nullopt;
    logins[0].erase("conn");
    return logins[0];
  };
  for (const auto& road : roads) {
    auto baseline = login_of(road.build("u1", "heslo", "DB1").value());
    ASSERT_TRUE(baseline) << road.name;
    for (const std::string field : {"user", "password", "database"}) {
      for (const auto& v : values) {
        SCOPED_TRACE(road.name + " " + field + " " + v.text);
        const std::string user = field == "user" ? v.text : "u1";
        const std::string password = field == "password" ? v.text : "heslo";
        const std::string database = field == "database" ? v.text : "DB1";
        // Counted, not cleared: the previous connection's last records may
        // still be on their way, but its login came before its answer.
        const std::size_t logins_before = server.logins().size();
        auto cs = road.build(user, password, database);
        if (!v.accepted) {
          EXPECT_EQ(server.logins().size(), logins_before);  // no connection was tried
          if (cs) {
            auto login = login_of(*cs);
            ADD_FAILURE() << "built " << *cs << "; LOGIN7: " << (login ? login->dump() : "none");
            continue;
          }
          const std::string key = field == "user" ? "Uid" : field == "password" ? "Pwd" : "Database";
          EXPECT_THAT(cs.error(), StartsWith("Připojení: hodnota " + key + " obsahuje znak } "));
          EXPECT_EQ(cs.error().find(v.text), std::string::npos);
          continue;
        }
        ASSERT_TRUE(cs) << cs.error();
        json expected = *baseline;
        expected[field] = v.text;
        EXPECT_EQ(login_of(*cs), expected);
      }
    }
  }
}

}  // namespace
}  // namespace lumra
