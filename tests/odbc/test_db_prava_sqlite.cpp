// The query runner's row text with a real engine: the SQLite ODBC driver.
#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <clocale>
#include <future>
#include <string>

#include "core/db_prava.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

class RunnerSqlite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the program does at start: the SQLite driver is ANSI-only, so the
    // driver manager converts statement texts with the locale's character set.
    std::setlocale(LC_ALL, "C.UTF-8");
    db_ = new std::string(test::sqlite_connection_string(test::make_sqlite_database(
        "CREATE TABLE t (id INTEGER, name TEXT, note TEXT);"
        "INSERT INTO t VALUES (1, 'Příliš žluťoučký kůň', NULL);"
        "INSERT INTO t VALUES (2, NULL, 'úpěl ďábelské ódy');"
        "CREATE TABLE empty_t (a TEXT);")));
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  static RunSqlResult run(const std::string& sql) { return run_query_at(*db_, sql); }
  static std::string* db_;
};
std::string* RunnerSqlite::db_ = nullptr;

std::string numbers(int count, const std::string& select = "n") {
  return "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(count) +
         ") SELECT " + select + " FROM c";
}

TEST_F(RunnerSqlite, HeaderRowsAndNulls) {
  auto r = run("SELECT 1 AS a, NULL AS b");
  EXPECT_EQ(r.result, "a\tb\n1\t\n");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.error_stage);
  EXPECT_FALSE(r.refusal);
  EXPECT_EQ(r.to_json(), R"({"result":"a\tb\n1\t\n","error":null,"error_stage":null,"refusal":false})");

  EXPECT_EQ(run("SELECT id, name, note FROM t ORDER BY id").result,
            "id\tname\tnote\n1\tPříliš žluťoučký kůň\t\n2\t\túpěl ďábelské ódy\n");
}

TEST_F(RunnerSqlite, LineBreaksAndTabsInValues) {
  const std::string value = "'x' || char(9) || 'y' || char(10) || 'z' || char(13, 10) || 'w' || char(13) || 'v'";
  EXPECT_EQ(run("SELECT " + value + " AS v").result, "v\nx y z w v\n");
  EXPECT_EQ(run("SELECT 'a' || char(13, 10) || 'b' || char(9) || 'c' || char(13) || 'd' AS OdPoved").result,
            "OdPoved\na\nb c\nd\n");
  EXPECT_EQ(run("SELECT 'a' || char(10) || 'b' AS odpoved, 1 AS x").result, "odpoved\tx\na b\t1\n");
}

// Longer than any first part the runner reads, with characters outside the
// BMP (surrogate pairs must survive the joining of the parts).
TEST_F(RunnerSqlite, LongAndNonBmpValuesAreReadWhole) {
  auto r = run("WITH RECURSIVE c(n, s) AS (SELECT 1, 'ža' UNION ALL SELECT n + 1, s || char(128512) || 'Řa' FROM c WHERE n < 3000) "
               "SELECT s FROM c WHERE n = 3000");
  // The first part ends inside the pair that starts at unit 254.
  std::string expected = "s\nža";
  for (int i = 1; i < 3000; ++i) expected += "😀Řa";
  expected += "\n";
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.result.size(), expected.size());
  EXPECT_TRUE(r.result == expected);  // not printed: 20 kB
}

TEST_F(RunnerSqlite, FiveHundredRowLimit) {
  struct Case {
    int rows;
    int lines;
    bool note;
  };
  for (const auto& c : {Case{1, 1, false}, Case{499, 499, false}, Case{500, 500, false}, Case{501, 500, true},
                        Case{2000, 500, true}}) {
    auto r = run(numbers(c.rows));
    ASSERT_FALSE(r.error) << *r.error;
    std::string expected = "n\n";
    for (int i = 1; i <= c.lines; ++i) expected += std::to_string(i) + "\n";
    if (c.note) expected += "... (limit 500 řádků)\n";
    EXPECT_EQ(r.result, expected) << c.rows;
  }
}

TEST_F(RunnerSqlite, EmptyResults) {
  EXPECT_EQ(run("SELECT a FROM empty_t").result, "Dotaz nevrátil žádný výsledek.");
  EXPECT_EQ(run("UPDATE t SET note = note WHERE id = 99").result, "Dotaz nevrátil žádný výsledek.");
  EXPECT_EQ(run("UPDATE empty_t SET a = 'x'").result, "Dotaz nevrátil žádný výsledek.");
  auto r = run("SELECT a FROM empty_t");
  EXPECT_FALSE(r.error);
}

TEST_F(RunnerSqlite, EngineErrorIsAnswered) {
  auto r = run("SELECT * FROM missing_table");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->starts_with("SQL: ODBC emitted an error calling 'SQLExecDirect':\nState: ")) << *r.error;
  EXPECT_TRUE(r.result.empty());
  EXPECT_FALSE(r.refusal);
  EXPECT_EQ(r.error_stage, ErrorStage::Answered);
}

TEST_F(RunnerSqlite, AsyncRunnerAnswersOnTheCallersExecutor) {
  asio::thread_pool blocking(2);
  asio::thread_pool workers(1);
  std::promise<std::pair<RunSqlResult, bool>> done;
  Config config;  // "windows" so that no credential probe runs before the connect fails
  config.auth = "windows";
  config.server = test::unreachable_server_address();
  config.database = "DB1";
  asio::post(workers, [&] {
    run_query_async(blocking.get_executor(), config, "SELECT 1",
                    asio::bind_executor(workers.get_executor(), [&](RunSqlResult r) {
                      done.set_value({std::move(r), workers.get_executor().running_in_this_thread()});
                    }));
  });
  auto [result, on_worker] = done.get_future().get();
  EXPECT_TRUE(on_worker);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("Připojení: ODBC emitted an error calling 'SQLDriverConnect'")) << *result.error;
  EXPECT_EQ(result.error_stage, ErrorStage::NotSent);
  blocking.join();
  workers.join();
}

// The form the command tasks use: co_await on the task's own executor.
TEST_F(RunnerSqlite, AsyncRunnerCanBeAwaited) {
  asio::thread_pool blocking(1);
  asio::io_context tasks;
  Config config;
  config.auth = "windows";
  config.server = test::unreachable_server_address();
  std::optional<RunSqlResult> answer;
  bool resumed_on_task_thread = false;
  asio::co_spawn(
      tasks,
      [&]() -> asio::awaitable<void> {
        RunSqlResult r = co_await run_query_async(blocking.get_executor(), config, "SELECT 1", asio::use_awaitable);
        resumed_on_task_thread = tasks.get_executor().running_in_this_thread();
        answer = std::move(r);
      },
      asio::detached);
  tasks.run();
  blocking.join();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(resumed_on_task_thread);
  EXPECT_EQ(answer->error_stage, ErrorStage::NotSent);
}

}  // namespace
}  // namespace lumra
