// Opt-in test of the query runner and the query helpers against a real SQL
// Server (through FreeTDS, registered as "ODBC Driver 18 for SQL Server").
// Runs only when LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD name a
// server and a login (LUMRA_IT_DATABASE optionally a database, else master);
// otherwise every test reports itself skipped. It creates nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "support/it_server.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::optional<Config> it_session() {
  auto server = test::it_server_from_environment();
  if (!server) return std::nullopt;
  const char* database = std::getenv("LUMRA_IT_DATABASE");
  return server->session(database && *database ? database : "master");
}

#define LUMRA_IT_SESSION(config)                                                            \
  auto config##_opt = it_session();                                                         \
  if (!config##_opt) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER, LUMRA_IT_PASSWORD unset"; \
  const Config& config = *config##_opt

TEST(ItRunner, RowText) {
  LUMRA_IT_SESSION(config);
  struct Case {
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 AS a, NULL AS b", "a\tb\n1\t\n"},
      {"SELECT N'Příliš žluťoučký kůň' AS t, N'x' + CHAR(9) + N'y' + CHAR(13) + CHAR(10) + N'z' AS u",
       "t\tu\nPříliš žluťoučký kůň\tx y z\n"},
      {"SELECT N'a' + CHAR(13) + CHAR(10) + N'b' + CHAR(13) + N'c' AS odpoved", "odpoved\na\nb\nc\n"},
      {"SELECT name FROM sys.databases WHERE 1 = 0", "Dotaz nevrátil žádný výsledek."},
      {"SELECT REPLICATE(CAST(N'ř' AS nvarchar(max)), 9000) AS dlouhy", "dlouhy\n" + [] {
         std::string s;
         for (int i = 0; i < 9000; ++i) s += "ř";
         return s;
       }() + "\n"},
  };
  for (const auto& c : cases) {
    auto r = run_query(config, c.sql);
    ASSERT_FALSE(r.error) << c.sql << ": " << *r.error;
    EXPECT_TRUE(r.result == c.expected) << c.sql;
  }
}

// Values of every kind the server sends read as their text, through the
// runner and both helpers.
TEST(ItRunner, EveryTypeReadsAsItsText) {
  LUMRA_IT_SESSION(config);
  struct Case {
    std::string expression, text;
  };
  const std::vector<Case> cases = {
      {"42", "42"},
      {"COUNT(*)", "1"},
      {"CAST(-9000000000 AS bigint)", "-9000000000"},
      {"CAST(255 AS tinyint)", "255"},
      {"CAST(-32768 AS smallint)", "-32768"},
      {"CAST(1 AS bit)", "1"},
      {"CAST(2.5 AS float)", "2.5"},
      {"CAST(1024 AS real)", "1024"},
      {"CAST(-12.34 AS money)", "-12.3400"},
      {"CAST(12345.6789 AS decimal(18,4))", "12345.6789"},
      {"CAST('2024-02-29T13:45:59.997' AS datetime)", "2024-02-29 13:45:59.997"},
      {"CAST('2024-02-29' AS date)", "2024-02-29"},
      {"CAST('13:45:59.1234567' AS time(7))", "13:45:59.1234567"},
      {"CAST('2024-02-29T13:45:59.1234567' AS datetime2(7))", "2024-02-29 13:45:59.1234567"},
      {"CAST('2024-02-29T13:45:59.1234567+01:00' AS datetimeoffset(7))", "2024-02-29 13:45:59.1234567 +01:00"},
      {"CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uniqueidentifier)", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"CAST(0xDEADBEEF AS varbinary(max))", "deadbeef"},
      {"CAST('/1/1/' AS hierarchyid)", "5ac0"},
      {"CAST(N'<a>ř</a>' AS xml)", "<a>ř</a>"},
      {"CAST(CAST(5 AS int) AS sql_variant)", "5"},
      {"CAST(NULL AS int)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string sql = "SELECT " + c.expression + " AS v";
    auto r = run_query(config, sql);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.result, "v\n" + c.text + "\n");
    auto cs = session_connection_string(config);
    ASSERT_TRUE(cs) << cs.error();
    auto rows = query_rows(*cs, sql);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, std::vector<std::string>{c.text});
    auto pairs = query_pairs(*cs, "SELECT " + c.expression + " AS k, " + c.expression + " AS v");
    ASSERT_TRUE(pairs) << pairs.error();
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_EQ((*pairs)[0].first, c.text);
    EXPECT_EQ((*pairs)[0].second, c.text);
  }
}

TEST(ItRunner, FiveHundredRowLimit) {
  LUMRA_IT_SESSION(config);
  auto r = run_query(config,
                     "SELECT TOP 501 ROW_NUMBER() OVER (ORDER BY (SELECT NULL)) AS n "
                     "FROM sys.all_objects a CROSS JOIN sys.all_objects b");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(r.result.starts_with("n\n1\n2\n"));
  EXPECT_TRUE(r.result.ends_with("\n500\n... (limit 500 řádků)\n"));
}

TEST(ItRunner, ErrorsAndStages) {
  LUMRA_IT_SESSION(config);
  auto missing = run_query(config, "SELECT * FROM dbo.Tabx_Lumra_IT_Nic");
  ASSERT_TRUE(missing.error);
  EXPECT_THAT(*missing.error, StartsWith("SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: 42S02, "
                                         "Native error: 208, "));
  EXPECT_EQ(missing.error_stage, ErrorStage::Answered);

  // A later statement's failure is reported.
  auto later = run_query(config, "SELECT 1 AS a; RAISERROR(N'Chyba testu Lumra', 16, 1);");
  ASSERT_TRUE(later.error);
  EXPECT_THAT(*later.error, HasSubstr("Native error: 50000"));
  EXPECT_THAT(*later.error, HasSubstr("Chyba testu Lumra"));
  EXPECT_EQ(later.error_stage, ErrorStage::Answered);

  Config wrong = config;
  wrong.sql_password += "-spatne";
  auto refused = run_query(wrong, "SELECT 1");
  ASSERT_TRUE(refused.error);
  EXPECT_THAT(*refused.error, HasSubstr("18456"));
  EXPECT_EQ(refused.error_stage, ErrorStage::NotSent);
}

TEST(ItHelpers, RowsPairsAndStatements) {
  LUMRA_IT_SESSION(config);
  auto cs = session_connection_string(config);
  ASSERT_TRUE(cs) << cs.error();
  auto rows = query_rows(*cs, "SELECT SUSER_SNAME() + CHAR(31) + CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) AS nvarchar(1))");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(split_fields((*rows)[0]).size(), 2u);
  auto pairs = query_pairs(*cs, "SELECT N'a', NULL UNION ALL SELECT NULL, N'ž'");
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(pairs->size(), 2u);
  EXPECT_TRUE(execute_sql(*cs, "DECLARE @x int = 1; SELECT @x AS x"));
  auto failed = execute_sql(*cs, "DECLARE @x int = 1; SELECT 1/0 AS x");
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace lumra
