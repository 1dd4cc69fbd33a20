// The query runner's reading and rendering against a bare fetch loop, both over
// the same 100,000 rows x 5 columns read through the SQLite ODBC driver in the
// same run. Prints the ratio; the goal is at most 1.3x.
//
// The SQLite ODBC driver is registered in a private odbcinst.ini before the
// first ODBC call, as the test suites do.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "core/odbc.hpp"

namespace {

constexpr int kRows = 100'000;
std::filesystem::path g_folder;
std::string g_connection;
const char* const kSelect = "SELECT id, name, price, note, day FROM items ORDER BY id";

void prepare() {
  std::setlocale(LC_ALL, "C.UTF-8");  // the SQLite driver takes statement texts in the locale's charset
  g_folder = std::filesystem::temp_directory_path() / ("lumra-bench-runner-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder / "home");
  std::ofstream(g_folder / "odbcinst.ini") << "[SQLite3]\nDriver=libsqlite3odbc.so\nThreading=2\n";
  std::ofstream(g_folder / "odbc.ini") << "";
  ::setenv("ODBCSYSINI", g_folder.c_str(), 1);
  ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::setenv("ODBCINI", (g_folder / "odbc.ini").c_str(), 1);
  ::setenv("HOME", (g_folder / "home").c_str(), 1);
  g_connection = "Driver={SQLite3};Database=" + (g_folder / "bench.db").string() + ";";
  auto made = lumra::execute_sql(g_connection,
                                 "CREATE TABLE items (id INTEGER, name TEXT, price TEXT, note TEXT, day TEXT)");
  if (made) {
    made = lumra::execute_sql(
        g_connection,
        "INSERT INTO items WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
            std::to_string(kRows) +
            ") SELECT n, 'Položka číslo ' || n, printf('%d.%02d', n % 5000, n % 100), "
            "CASE WHEN n % 7 = 0 THEN NULL ELSE 'žluťoučký kůň ' || (n % 13) END, "
            "printf('2026-%02d-%02d', 1 + n % 12, 1 + n % 28) FROM c");
  }
  if (!made) {
    std::fprintf(stderr, "bench_runner: %s\n", made.error().c_str());
    std::exit(1);
  }
}

// What any reader of the statement must do: fetch every row and get every
// value as wide text, nothing more.
void BM_BareFetchLoop(benchmark::State& state) {
  auto conn = lumra::odbc::Connection::open(g_connection);
  if (!conn) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  char16_t buffer[256];  // as large as the runner's first part: every value here fits
  for (auto _ : state) {
    auto stmt = conn->execute(kSelect);
    SQLHSTMT h = stmt->handle();
    std::size_t units = 0;
    int rows = 0;
    while (SQLFetch(h) == SQL_SUCCESS) {
      for (SQLUSMALLINT c = 1; c <= 5; ++c) {
        SQLLEN indicator = 0;
        SQLGetData(h, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
        if (indicator > 0) units += static_cast<std::size_t>(indicator) / 2;
      }
      ++rows;
    }
    benchmark::DoNotOptimize(units);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The runner's own reading and rendering, without its 500-row limit.
void BM_RunnerRendering(benchmark::State& state) {
  auto conn = lumra::odbc::Connection::open(g_connection);
  if (!conn) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto stmt = conn->execute(kSelect);
    auto text = lumra::render_result(*stmt, std::numeric_limits<std::size_t>::max());
    if (!text) {
      state.SkipWithError(text.error().message.c_str());
      return;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_BareFetchLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RunnerRendering)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration: the median when repetitions
// give one, else the plain run (never the stddev or cv aggregates).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real = 0;
    double cpu = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool plain = run.run_type == Run::RT_Iteration;
      auto& slot = times[run.run_name.function_name];
      if (median || (plain && !has_median[run.run_name.function_name])) {
        slot = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        if (median) has_median[run.run_name.function_name] = true;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Times> times;
  std::map<std::string, bool> has_median;
};

}  // namespace

int main(int argc, char** argv) {
  prepare();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto bare = reporter.times.find("BM_BareFetchLoop");
  auto runner = reporter.times.find("BM_RunnerRendering");
  if (bare != reporter.times.end() && runner != reporter.times.end() && bare->second.real > 0 &&
      bare->second.cpu > 0) {
    std::printf("runner rendering / bare fetch loop (100,000 rows x 5 columns): %.2fx wall, %.2fx CPU "
                "(goal: at most 1.30x)\n",
                runner->second.real / bare->second.real, runner->second.cpu / bare->second.cpu);
  }
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
