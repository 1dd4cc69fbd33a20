// The query helpers with a real engine: the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class HelpersSqlite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::setlocale(LC_ALL, "C.UTF-8");  // the SQLite driver takes statement texts in the locale's charset
    db_ = new std::string(test::sqlite_connection_string(test::make_sqlite_database(
        "CREATE TABLE t (id INTEGER, name TEXT, note TEXT);"
        "INSERT INTO t VALUES (1, 'Příliš žluťoučký kůň', NULL);"
        "INSERT INTO t VALUES (2, NULL, 'úpěl');"
        "INSERT INTO t VALUES (3, NULL, NULL);")));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static std::string* db_;
};
std::string* HelpersSqlite::db_ = nullptr;

TEST_F(HelpersSqlite, TheDriverIsTheFirstRegisteredSqlServerName) {
  EXPECT_EQ(odbc_driver(), "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(odbc_driver(), "ODBC Driver 18 for SQL Server");  // kept for the run
}

TEST_F(HelpersSqlite, QueryRowsReadsColumnOneWithNullsAsEmptyText) {
  auto rows = query_rows(*db_, "SELECT name, id FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<std::string>{"Příliš žluťoučký kůň", "", ""}));

  auto numbers = query_rows(*db_, "SELECT id FROM t ORDER BY id DESC");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(*numbers, (std::vector<std::string>{"3", "2", "1"}));
}

TEST_F(HelpersSqlite, LongValuesAreReadWhole) {
  auto rows = query_rows(*db_, "WITH RECURSIVE c(n, s) AS (SELECT 1, 'č' UNION ALL SELECT n + 1, s || 'řx' FROM c "
                               "WHERE n < 4000) SELECT s FROM c WHERE n = 4000");
  ASSERT_TRUE(rows) << rows.error();
  std::string expected = "č";
  for (int i = 1; i < 4000; ++i) expected += "řx";
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].size(), expected.size());
  EXPECT_TRUE((*rows)[0] == expected);
}

TEST_F(HelpersSqlite, QueryPairs) {
  auto pairs = query_pairs(*db_, "SELECT name, note FROM t ORDER BY id");
  ASSERT_TRUE(pairs) << pairs.error();
  EXPECT_EQ(*pairs, (Pairs{{"Příliš žluťoučký kůň", ""}, {"", "úpěl"}, {"", ""}}));

  auto single = query_pairs(*db_, "SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (Pairs{{"1", ""}, {"2", ""}, {"3", ""}}));
}

TEST_F(HelpersSqlite, StatementsWithoutResultSet) {
  auto rows = query_rows(*db_, "UPDATE t SET note = note WHERE id = 1");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());
  auto none = query_rows(*db_, "UPDATE t SET note = note WHERE id = 99");  // SQL_NO_DATA from the execute
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  auto pairs = query_pairs(*db_, "UPDATE t SET note = note WHERE id = 1");
  ASSERT_TRUE(pairs);
  EXPECT_TRUE(pairs->empty());
  EXPECT_TRUE(execute_sql(*db_, "UPDATE t SET note = note WHERE id = 1"));
  EXPECT_TRUE(execute_sql(*db_, "SELECT * FROM t"));  // a result set is closed unread
}

TEST_F(HelpersSqlite, ExecuteSqlWrites) {
  ASSERT_TRUE(execute_sql(*db_, "CREATE TABLE w (v TEXT)"));
  ASSERT_TRUE(execute_sql(*db_, "INSERT INTO w VALUES ('ďábelské ódy')"));
  auto rows = query_rows(*db_, "SELECT v FROM w");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"ďábelské ódy"}));
}

TEST_F(HelpersSqlite, FailureTexts) {
  auto rows = query_rows(*db_, "SELECT * FROM missing");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().starts_with("SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: ")) << rows.error();
  EXPECT_NE(rows.error().find(", Native error: "), std::string::npos);
  EXPECT_NE(rows.error().find(", Message: "), std::string::npos);
  auto exec = execute_sql(*db_, "INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(exec);
  EXPECT_TRUE(exec.error().starts_with("SQL: ")) << exec.error();

  // Connect failures: query_rows and execute_sql add the summary, never the
  // credentials; query_pairs adds nothing.
  const std::string cs = "Driver={No Such Driver};Server=srv;Database=db;Uid=user;Pwd={se;cret};";
  for (const auto& error : {query_rows(cs, "SELECT 1").error(), execute_sql(cs, "SELECT 1").error()}) {
    EXPECT_TRUE(error.starts_with("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: "))
        << error;
    EXPECT_TRUE(error.ends_with(" [Driver={No Such Driver};Server=srv;Database=db]")) << error;
    EXPECT_EQ(error.find("cret"), std::string::npos);
    EXPECT_EQ(error.find("user"), std::string::npos);
  }
  auto pairs = query_pairs(cs, "SELECT 1");
  ASSERT_FALSE(pairs);
  EXPECT_TRUE(pairs.error().starts_with("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\n"));
  EXPECT_EQ(pairs.error().find(" [Driver="), std::string::npos);
}

}  // namespace
}  // namespace lumra
