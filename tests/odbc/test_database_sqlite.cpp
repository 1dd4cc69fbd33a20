// The query helpers with a real engine: the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One SQLite database is built once and shared by every test in the suite, so rows and tables
// written by one test stay for the later ones: a second CREATE TABLE of the same name in another
// test would fail.
class HelpersSqlite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::setlocale(LC_ALL, "C.UTF-8");  // the SQLite driver takes statement texts in the locale's charset
    // The three rows put NULL in each place: row 1 has a name only, row 2 a note only, and row 3
    // neither. The tests below rely on this.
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
  // Holds the connection string from SetUpTestSuite until TearDownTestSuite; it is null outside
  // the suite's run.
  static std::string* db_;
};
std::string* HelpersSqlite::db_ = nullptr;

TEST_F(HelpersSqlite, TheDriverIsTheFirstRegisteredSqlServerName) {
  EXPECT_EQ(odbc_driver(), "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(odbc_driver(), "ODBC Driver 18 for SQL Server");  // kept for the run
}

TEST_F(HelpersSqlite, QueryRowsReadsColumnOneWithNullsAsEmptyText) {
  // Only the first column is read; id is ignored. Rows 2 and 3 have a NULL name, so they give two
  // empty texts.
  auto rows = query_rows(*db_, "SELECT name, id FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<std::string>{"Příliš žluťoučký kůň", "", ""}));

  // Integers come back as their text, in the order the query gives.
  auto numbers = query_rows(*db_, "SELECT id FROM t ORDER BY id DESC");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(*numbers, (std::vector<std::string>{"3", "2", "1"}));
}

TEST_F(HelpersSqlite, LongValuesAreReadWhole) {
  // The recursion starts with 'č' and appends 'řx' 3999 times. In UTF-8 that is 2 + 3999 × 3 =
  // 11999 bytes, well past a few kilobytes.
  auto rows = query_rows(*db_, "WITH RECURSIVE c(n, s) AS (SELECT 1, 'č' UNION ALL SELECT n + 1, s || 'řx' FROM c "
                               "WHERE n < 4000) SELECT s FROM c WHERE n = 4000");
  ASSERT_TRUE(rows) << rows.error();
  std::string expected = "č";
  for (int i = 1; i < 4000; ++i) expected += "řx";
  ASSERT_EQ(rows->size(), 1u);
  // The sizes are compared first because EXPECT_TRUE on the string comparison prints neither
  // value, and a mismatch should still show lengths.
  EXPECT_EQ((*rows)[0].size(), expected.size());
  EXPECT_TRUE((*rows)[0] == expected);
}

TEST_F(HelpersSqlite, QueryPairs) {
  auto pairs = query_pairs(*db_, "SELECT name, note FROM t ORDER BY id");
  ASSERT_TRUE(pairs) << pairs.error();
  // A NULL in either column becomes the empty text in that half of the pair.
  EXPECT_EQ(*pairs, (Pairs{{"Příliš žluťoučký kůň", ""}, {"", "úpěl"}, {"", ""}}));

  // A one-column result still gives pairs, each with an empty second member.
  auto single = query_pairs(*db_, "SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (Pairs{{"1", ""}, {"2", ""}, {"3", ""}}));
}

// Every storage class SQLite sends, in declared and computed columns, through
// the runner and both helpers: each value as the driver's text, NULL as the
// empty text, long blobs and texts whole.
TEST_F(HelpersSqlite, EveryStorageClassReadsAsItsText) {
  ASSERT_TRUE(execute_sql(*db_, "CREATE TABLE typy (i INTEGER, r REAL, n NUMERIC, t VARCHAR(10), b BLOB)"));
  ASSERT_TRUE(execute_sql(*db_, "INSERT INTO typy VALUES (42, 3.5, 12.25, 'krátký', x'DEADBEEF')"));
  // This row holds the extremes: the smallest 64-bit integer, a text longer than VARCHAR(10)
  // (SQLite stores it whole), and a 300-byte zero blob.
  ASSERT_TRUE(execute_sql(*db_, "INSERT INTO typy VALUES (-9223372036854775808, -0.125, 7, "
                                "'delší, než sloupec říká', zeroblob(300))"));
  ASSERT_TRUE(execute_sql(*db_, "INSERT INTO typy VALUES (NULL, NULL, NULL, NULL, NULL)"));
  struct Case {
    std::string expr;
    std::vector<std::string> texts;  // one per row
  };
  // A blob reads as X'…' with two hex digits per byte, so 300 zero bytes give 600 '0' characters.
  const std::string zeros300 = "X'" + std::string(600, '0') + "'";
  const std::vector<Case> cases = {
      {"i", {"42", "-9223372036854775808", ""}},
      {"r", {"3.5", "-0.125", ""}},
      {"n", {"12.25", "7", ""}},
      {"t", {"krátký", "delší, než sloupec říká", ""}},
      {"b", {"X'DEADBEEF'", zeros300, ""}},
      {"i + 0", {"42", "-9223372036854775808", ""}},
      {"zeroblob(100000)", {"X'" + std::string(200000, '0') + "'"}},
      {"hex(zeroblob(50000))", {std::string(100000, '0')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // Cases with one expected text use no table; a FROM-less SELECT with LIMIT 1 yields one row.
    // The other cases read all three rows in insertion order.
    const std::string from = c.texts.size() == 1 ? " LIMIT 1" : " FROM typy ORDER BY rowid";
    const std::string one = "SELECT " + c.expr + " AS v" + from;
    // The same expression in both columns lets each half of every pair, and both runner columns,
    // be checked against one text.
    const std::string two = "SELECT " + c.expr + " AS v, " + c.expr + " AS w" + from;
    auto rows = query_rows(*db_, one);
    ASSERT_TRUE(rows) << rows.error();
    // Only the first 200 characters are printed, because some expected texts are 200000 characters
    // long.
    EXPECT_TRUE(*rows == c.texts) << (*rows)[0].substr(0, 200);
    auto pairs = query_pairs(*db_, two);
    ASSERT_TRUE(pairs) << pairs.error();
    ASSERT_EQ(pairs->size(), c.texts.size());
    // The runner's text is a tab-separated header line, then one tab-separated line per row, each
    // ending in a newline.
    std::string expected = "v\tw\n";
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_TRUE((*pairs)[i].first == c.texts[i] && (*pairs)[i].second == c.texts[i]) << i;
      expected += c.texts[i] + "\t" + c.texts[i] + "\n";
    }
    auto run = run_query_at(*db_, two);
    ASSERT_FALSE(run.error) << *run.error;
    EXPECT_TRUE(run.result == expected) << run.result.substr(0, 200);
  }
}

TEST_F(HelpersSqlite, StatementsWithoutResultSet) {
  // A statement without a result set gives an empty list, not an error.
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
  // Statement failures carry the "SQL: " stage, then the failing ODBC call and the diagnostic
  // fields.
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
    // The summary keeps only Driver, Server and Database; Uid and Pwd are dropped.
    EXPECT_TRUE(error.ends_with(" [Driver={No Such Driver};Server=srv;Database=db]")) << error;
    EXPECT_EQ(error.find("cret"), std::string::npos);
    EXPECT_EQ(error.find("user"), std::string::npos);
  }
  auto pairs = query_pairs(cs, "SELECT 1");
  ASSERT_FALSE(pairs);
  EXPECT_TRUE(pairs.error().starts_with("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\n"));
  // query_pairs returns the same connect error without the bracketed summary.
  EXPECT_EQ(pairs.error().find(" [Driver="), std::string::npos);
}

}  // namespace
}  // namespace lumra
