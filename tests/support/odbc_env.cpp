#include "support/odbc_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace lumra::test {
namespace {

constexpr const char* kTdsDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";
constexpr const char* kSqliteDriverPath = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

std::once_flag g_once;
std::filesystem::path g_folder;
std::atomic<int> g_counter{0};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "odbc test environment: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) die("cannot write " + path.string());
}

void remove_folder() {
  if (g_folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

std::filesystem::path make_temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumra-odbc-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed for " + pattern);
  return pattern;
}

void prepare(const OdbcEnvOptions& options) {
  g_folder = make_temp_folder();
  std::atexit(remove_folder);

  std::string inst;
  if (options.register_sql_server) {
    inst += std::string("[") + kSqlServerDriverName + "]\n";
    inst += "Description=FreeTDS standing in for SQL Server\n";
    inst += std::string("Driver=") + kTdsDriverPath + "\nUsageCount=1\n\n";
  }
  if (options.register_sqlite) {
    inst += std::string("[") + kSqliteDriverName + "]\n";
    inst += "Description=SQLite 3\n";
    inst += std::string("Driver=") + kSqliteDriverPath + "\nUsageCount=1\n\n";
  }
  write_file(g_folder / "odbcinst.ini", inst);
  write_file(g_folder / "odbc.ini", "");
  std::string freetds =
      "[global]\n"
      "\ttds version = 7.4\n"
      "\tclient charset = UTF-8\n";
  // Debugging aid: LUMRA_TDSDUMP=/path/file makes FreeTDS log its traffic.
  if (const char* dump = std::getenv("LUMRA_TDSDUMP"); dump && *dump) {
    freetds += std::string("\tdump file = ") + dump + "\n";
  }
  write_file(g_folder / "freetds.conf", freetds);
  std::filesystem::create_directory(g_folder / "home");

  for (const char* name : {"TDSDUMP", "TDSDUMPCONFIG", "TDSHOST", "TDSPORT", "TDSQUERY", "DSQUERY",
                           "SYBASE", "FREETDS", "ODBCSEARCH"}) {
    unsetenv(name);
  }
  setenv("ODBCSYSINI", g_folder.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (g_folder / "odbc.ini").c_str(), 1);
  setenv("FREETDSCONF", (g_folder / "freetds.conf").c_str(), 1);
  setenv("TDSVER", "7.4", 1);
  setenv("HOME", (g_folder / "home").c_str(), 1);
  if (const char* dump = std::getenv("LUMRA_TDSDUMP"); dump && *dump) setenv("TDSDUMP", dump, 1);
}

class OdbcTestEnvironment : public ::testing::Environment {
 public:
  explicit OdbcTestEnvironment(OdbcEnvOptions options) : options_(options) {}
  void SetUp() override { prepare_odbc_environment(options_); }

 private:
  OdbcEnvOptions options_;
};

}  // namespace

const std::filesystem::path& prepare_odbc_environment(const OdbcEnvOptions& options) {
  std::call_once(g_once, [&] { prepare(options); });
  return g_folder;
}

const std::filesystem::path& odbc_environment_folder() { return g_folder; }

std::filesystem::path make_test_folder(const std::string& stem) {
  const auto& base = prepare_odbc_environment();
  auto path = base / (stem + "-" + std::to_string(++g_counter));
  std::filesystem::create_directories(path);
  return path;
}

bool register_odbc_test_environment(const OdbcEnvOptions& options) {
  ::testing::AddGlobalTestEnvironment(new OdbcTestEnvironment(options));
  return true;
}

}  // namespace lumra::test
