// 200 page calls dispatched at once on the runtime as the program builds it,
// while 32 queries hang on a server that never answers, against the same 200
// calls with nothing hanging, in the same run. Prints the ratio; the goal is
// at most 1.5x.
//
// The calls are a mix of what a page sends: synchronous commands, refusals
// that need no I/O, and lookups and queries that do real ODBC work on the
// blocking pool (a connect to a loopback port where nothing listens, refused
// at once). The hanging queries connect to a loopback listener that accepts
// and never answers. FreeTDS is registered in a private odbcinst.ini under the
// program's driver name before the first ODBC call, as the test suites do.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entry/commands.hpp"
#include "app/runtime.hpp"

namespace {

using nlohmann::json;

constexpr int kCalls = 200;
std::filesystem::path g_folder;

void prepare() {
  std::setlocale(LC_ALL, "C.UTF-8");
  g_folder = std::filesystem::temp_directory_path() / ("lumra-bench-runtime-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_folder / "home");
  std::ofstream(g_folder / "odbcinst.ini")
      << "[ODBC Driver 18 for SQL Server]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(g_folder / "odbc.ini") << "";
  std::ofstream(g_folder / "freetds.conf") << "[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n";
  ::setenv("ODBCSYSINI", g_folder.c_str(), 1);
  ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::setenv("ODBCINI", (g_folder / "odbc.ini").c_str(), 1);
  ::setenv("FREETDSCONF", (g_folder / "freetds.conf").c_str(), 1);
  ::setenv("HOME", (g_folder / "home").c_str(), 1);
}

// A loopback socket, listening (it accepts and never answers) or only bound
// (a connect to it is refused at once). Closing it ends every connection.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd_, 256) != 0) || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "bench_runtime: cannot open a loopback port\n");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    if (listening) {
      acceptor_ = std::thread([this] {
        for (;;) {
          int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) {
            if (closing_) return;
            continue;
          }
          std::lock_guard lock(mutex_);
          accepted_.push_back(c);
        }
      });
    }
  }
  ~LoopbackPort() {
    closing_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
    for (int c : accepted_) ::close(c);
  }
  std::string address() const { return "127.0.0.1," + std::to_string(port_); }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> accepted_;
};

lumra::Config session(const std::string& server) {
  lumra::Config c;
  c.server = server;
  c.database = "DB1";
  c.sql_user = "u1";
  c.sql_password = "heslo";
  c.auth = "sql";
  c.explicit_credentials = true;
  return c;
}

lumra::CommandEnv env_for(const std::string& server, const std::string& login) {
  lumra::CommandEnv env;
  env.state = lumra::make_state(session(server), false);
  env.state->with([&](lumra::AppState& s) { s.user_login = login; });
  return env;
}

void dispatch(const lumra::CommandEnv& env, const char* name, const json& args, std::function<void()> done) {
  lumra::command_dispatcher(
      lumra::shell::Request{name, args, nullptr, lumra::shell::Responder([done](lumra::shell::Answer) { done(); })},
      env);
}

const std::vector<std::pair<const char*, json>>& page_calls() {
  static const std::vector<std::pair<const char*, json>> calls = {
      {"get_agent_version", json::object()},
      {"open_external", {{"url", "http://x"}}},
      {"get_user_settings", json::object()},
      {"run_sql", {{"query", "DELETE FROM TabA"}}},
      {"run_sql", {{"query", "SELECT 1 AS a"}}},  // a connect, refused
      {"get_denied_tables", json::object()},      // a connect, refused
      {"run_action_sql", {{"query", "EXEC dbo.sp_who"}}},
      {"get_allowed_tables", json::object()},     // a connect, refused
  };
  return calls;
}

void BM_PageCalls(benchmark::State& state) {
  const int hanging = static_cast<int>(state.range(0));
  LoopbackPort refusing(false);
  lumra::CommandEnv calls = env_for(refusing.address(), "");
  lumra::CommandEnv slow_env;
  std::atomic<int> slow_answered{0};
  {
    lumra::Runtime runtime;
    calls.runtime = &runtime;
    LoopbackPort silent(true);  // closed before the runtime joins its threads
    slow_env = env_for(silent.address(), "jnovak");
    slow_env.runtime = &runtime;
    for (int i = 0; i < hanging; ++i)
      dispatch(slow_env, "run_sql", {{"query", "SELECT Nazev FROM TabKmenZbozi"}}, [&] { slow_answered.fetch_add(1); });
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         silent.accepted() < static_cast<std::size_t>(hanging) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (silent.accepted() < static_cast<std::size_t>(hanging)) {
      state.SkipWithError("the slow queries did not all reach the silent server");
      return;
    }

    const auto& mix = page_calls();
    for (auto _ : state) {
      std::latch answered(kCalls);
      for (int i = 0; i < kCalls; ++i) {
        const auto& [name, args] = mix[i % mix.size()];
        dispatch(calls, name, args, [&answered] { answered.count_down(); });
      }
      answered.wait();
    }
    if (slow_answered.load() != 0) state.SkipWithError("a slow query was answered while its server stayed silent");
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_PageCalls)
    ->Arg(0)
    ->Arg(32)
    ->ArgName("hanging")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the median time per iteration of each run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.args] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  prepare();
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  // The commands' log lines ("[guard] …") go to standard output: keep them
  // out of the report, which is printed once the runs are over.
  std::ostringstream report;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  std::fflush(stdout);
  const int real_stdout = ::dup(STDOUT_FILENO);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (real_stdout >= 0 && devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  if (real_stdout >= 0 && devnull >= 0) ::dup2(real_stdout, STDOUT_FILENO);
  std::fputs(report.str().c_str(), stdout);
  auto none = reporter.medians.find("hanging:0");
  auto busy = reporter.medians.find("hanging:32");
  if (none != reporter.medians.end() && busy != reporter.medians.end() && none->second > 0) {
    double ratio = busy->second / none->second;
    std::printf("%d parallel page calls, 32 queries hanging / none hanging: %.2fx wall (goal: at most 1.50x)  %s\n",
                kCalls, ratio, ratio <= 1.5 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
