// The runner's 500-row cut through the real FreeTDS driver and the scripted
// TDS server: a 1,000,000-row result against a 501-row result in the same
// run, each answered with the same 500 rows and the note. The cut stops the
// server (an attention), so the large one should cost at most 2x the small
// one rather than growing with the result. Prints the ratio.
//
// The byte bound the same way: 500 rows of 1 MiB values (500 MiB of text)
// are answered with the rows that fit in 16 MiB and the note, the rest
// cancelled. Prints its cost against the 501-row result and the peak memory
// of the process, which stays near the bound instead of the result's size.
//
// The driver registration and the server are the test suites' own
// (tests/support), prepared before the first ODBC call.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

namespace {

constexpr int kLargeRows = 1'000'000;
constexpr int kSmallRows = 501;
const char* const kLarge = "SELECT n, nazev, poznamka FROM velka";
const char* const kSmall = "SELECT TOP 501 n, nazev, poznamka FROM velka";
const char* const kWide = "SELECT n, dokument FROM prilohy";
constexpr int kWideRows = 500;
constexpr int kWideValueBytes = 1 << 20;

std::unique_ptr<lumra::test::ScriptedServer> g_server;
std::string g_connection;

nlohmann::json result_of(int rows) {
  nlohmann::json reply = lumra::test::tds::rows(
      {"n", "nazev", "poznamka"},
      {{{{"row_number", true}}, "Položka skladu", "žluťoučký kůň"}, {{{"row_number", true}}, "Druhá položka", nullptr}});
  reply["repeat"] = rows;
  return reply;
}

bool prepare() {
  lumra::test::prepare_odbc_environment();
  nlohmann::json wide = lumra::test::tds::rows(
      {"n", "dokument"}, {{{{"row_number", true}}, {{"text", "x"}, {"times", kWideValueBytes}}}});
  wide["repeat"] = kWideRows;
  g_server = std::make_unique<lumra::test::ScriptedServer>(nlohmann::json{
      {"rules", {lumra::test::tds::rule(kLarge, {result_of(kLargeRows)}),
                 lumra::test::tds::rule(kSmall, {result_of(kSmallRows)}), lumra::test::tds::rule(kWide, {wide})}}});
  auto cs = lumra::build_connection_string(lumra::sql_server_driver(), g_server->address(), "DB1",
                                           lumra::SqlCredentials{"u1", "heslo"});
  if (!cs) {
    std::fprintf(stderr, "bench_row_cut: %s\n", cs.error().c_str());
    return false;
  }
  g_connection = *cs;
  return true;
}

// One run_sql answer: a fresh connection, the statement, the rows, the note.
void run_cut(benchmark::State& state, const char* sql, std::string_view note = "... (limit 500 řádků)\n") {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = lumra::run_query_at(g_connection, sql);
    if (r.error) {
      state.SkipWithError(r.error->c_str());
      return;
    }
    if (!r.result.ends_with(note)) {
      state.SkipWithError("no note at the end");
      return;
    }
    bytes = r.result.size();
    benchmark::DoNotOptimize(r.result.data());
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void BM_Cut501Rows(benchmark::State& state) { run_cut(state, kSmall); }
void BM_CutMillionRows(benchmark::State& state) { run_cut(state, kLarge); }
void BM_CutLargeValues(benchmark::State& state) { run_cut(state, kWide, "... (limit 16 MiB textu)\n"); }

BENCHMARK(BM_Cut501Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_CutMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly();
BENCHMARK(BM_CutLargeValues)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly();

// Keeps each benchmark's median wall time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool plain = run.run_type == Run::RT_Iteration;
      if (median || (plain && !medians.contains(run.run_name.function_name))) {
        real[run.run_name.function_name] = run.GetAdjustedRealTime();
        if (median) medians[run.run_name.function_name] = true;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> real;
  std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char** argv) {
  if (!prepare()) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto small = reporter.real.find("BM_Cut501Rows");
  auto large = reporter.real.find("BM_CutMillionRows");
  if (small != reporter.real.end() && large != reporter.real.end() && small->second > 0) {
    std::printf("1,000,000-row result / 501-row result, both cut at 500 rows: %.2fx wall (goal: at most 2.00x)\n",
                large->second / small->second);
  }
  auto wide = reporter.real.find("BM_CutLargeValues");
  if (small != reporter.real.end() && wide != reporter.real.end() && small->second > 0) {
    std::printf("500 x 1 MiB result cut at 16 MiB / 501-row result: %.2fx wall (%.1f ms against %.1f ms)\n",
                wide->second / small->second, wide->second, small->second);
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    std::printf("peak resident memory of the whole run: %.1f MiB (the 500 x 1 MiB result is 500 MiB of text)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  benchmark::Shutdown();
  g_server.reset();
  return 0;
}
