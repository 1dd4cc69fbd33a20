// Opt-in: checks against a real SQL Server (through FreeTDS) that what the
// scripted TDS responder imitates is what the server and the driver really
// do: SQLSTATEs and native numbers of errors, an error of a later statement
// seen only through SQLMoreResults, a refused login, long NVARCHAR(MAX)
// values and Czech text.  Skipped unless LUMRA_IT_SERVER, LUMRA_IT_USER and
// LUMRA_IT_PASSWORD are set.  It creates nothing on the server.
#include "support/it_server.hpp"
#include "support/odbc_client.hpp"
#include "support/odbc_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace {

using lumra::test::ItServer;
using lumra::test::OdbcClient;
using lumra::test::OdbcDiag;
using lumra::test::OdbcResult;
using lumra::test::OdbcRow;

// Written out rather than built by the program: the client here is raw ODBC.
std::string connection_string(const ItServer& server, const std::string& pwd) {
  return "Driver={ODBC Driver 18 for SQL Server};Server=" + server.server + ";Database=master;Uid=" + server.user +
         ";Pwd=" + pwd + ";TrustServerCertificate=yes;AutoTranslate=no;";
}

#define LUMRA_IT_SERVER_OR_SKIP(name)                                                         \
  const auto name##_opt = lumra::test::it_server_from_environment();                          \
  if (!name##_opt) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER, LUMRA_IT_PASSWORD unset"; \
  const ItServer& name = *name##_opt

TEST(ItTdsParity, ErrorsAsTheResponderGivesThem) {
  LUMRA_IT_SERVER_OR_SKIP(server);
  OdbcClient client;
  ASSERT_EQ(client.connect(connection_string(server, server.password)).message, "");
  struct Case {
    std::string sql, state;
    long native;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT * FROM dbo.Lumra_Neexistuje_7f3a", "42S02", 208},
           {"RAISERROR(N'Doklad je uzavřený.', 16, 1)", "42000", 50000},
       }) {
    SCOPED_TRACE(c.sql);
    OdbcDiag d = client.exec(c.sql);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, c.native);
    client.close();
  }
}

TEST(ItTdsParity, SecondStatementErrorAfterRows) {
  LUMRA_IT_SERVER_OR_SKIP(server);
  OdbcClient client;
  ASSERT_EQ(client.connect(connection_string(server, server.password)).message, "");
  ASSERT_EQ(client.exec("SELECT 1 AS a; RAISERROR(N'druhý', 16, 1)").message, "");
  OdbcResult r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_EQ(r.rows, (std::vector<OdbcRow>{{"1"}}));
  OdbcDiag d;
  EXPECT_FALSE(client.more(d));
  EXPECT_EQ(d.native, 50000);
}

TEST(ItTdsParity, RefusedLogin) {
  LUMRA_IT_SERVER_OR_SKIP(server);
  OdbcClient client;
  OdbcDiag d = client.connect(connection_string(server, server.password + "-wrong"));
  EXPECT_EQ(d.native, 18456);
  EXPECT_EQ(d.state, "42000");
  EXPECT_THAT(d.message, ::testing::HasSubstr("Login failed for user '" + server.user + "'."));
}

TEST(ItTdsParity, LongValuesNullsAndCzechText) {
  LUMRA_IT_SERVER_OR_SKIP(server);
  OdbcClient client;
  ASSERT_EQ(client.connect(connection_string(server, server.password)).message, "");
  ASSERT_EQ(client.exec("SELECT N'Příliš žluťoučký kůň' AS t, NULL AS n, "
                        "REPLICATE(CAST(N'ř' AS nvarchar(max)), 9000) AS dlouhy")
                .message,
            "");
  OdbcResult r;
  ASSERT_EQ(client.read(r).message, "");
  EXPECT_THAT(r.columns, ::testing::ElementsAre("t", "n", "dlouhy"));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], "Příliš žluťoučký kůň");
  EXPECT_EQ(r.rows[0][1], std::nullopt);
  std::string expected;
  for (int i = 0; i < 9000; ++i) expected += "ř";
  EXPECT_EQ(r.rows[0][2], expected);
}

}  // namespace
