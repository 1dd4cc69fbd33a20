// Private ODBC driver registration for one test process.
//
// unixODBC and FreeTDS read their configuration once per process, and the
// program picks its SQL Server driver once per process, so every test
// executable that touches ODBC prepares its environment before the first ODBC
// call and keeps it for its whole life:
//
//   LUMRA_ODBC_TEST_ENVIRONMENT();                       // both drivers
//   LUMRA_ODBC_TEST_ENVIRONMENT(.register_sql_server = false);
//
// at namespace scope in the test file (works with gtest_main), or
// prepare_odbc_environment() first thing in a custom main().
//
// What it does: makes a fresh temporary folder with
//   odbcinst.ini  registering libtdsodbc.so as "ODBC Driver 18 for SQL Server"
//                 (unless register_sql_server is false) and libsqlite3odbc.so
//                 as "SQLite3" (unless register_sqlite is false);
//   odbc.ini      empty (no DSNs);
//   freetds.conf  [global] tds version 7.4, client charset UTF-8, no dump
//                 file unless LUMRA_TDSDUMP names one (for debugging);
//   home/         an empty HOME (no ~/.odbc.ini, no ~/.freetds.conf);
// and points ODBCSYSINI, ODBCINSTINI, ODBCINI, FREETDSCONF, TDSVER and HOME at
// them; FreeTDS's other environment overrides (TDSDUMP, TDSHOST, TDSPORT,
// DSQUERY, SYBASE, ...) are removed.  The folder is removed at exit.
#pragma once

#include <filesystem>
#include <string>

namespace lumra::test {

inline constexpr const char* kSqlServerDriverName = "ODBC Driver 18 for SQL Server";
inline constexpr const char* kSqliteDriverName = "SQLite3";

struct OdbcEnvOptions {
  bool register_sql_server = true;  // FreeTDS as "ODBC Driver 18 for SQL Server"
  bool register_sqlite = true;      // SQLite ODBC driver as "SQLite3"
};

// Prepares the environment once per process; later calls return the same
// folder and ignore their options.  Aborts the process (with a message) when
// the folder cannot be written: nothing useful can run after that.
const std::filesystem::path& prepare_odbc_environment(const OdbcEnvOptions& options = {});

// The folder made by prepare_odbc_environment (empty path before it ran).
const std::filesystem::path& odbc_environment_folder();

// A fresh, empty folder inside the environment folder (prepared on demand);
// removed with it at exit.
std::filesystem::path make_test_folder(const std::string& stem);

// Registers a gtest Environment whose SetUp prepares the ODBC environment
// with the options; returns true so it can initialise a namespace-scope bool.
bool register_odbc_test_environment(const OdbcEnvOptions& options);

}  // namespace lumra::test

#define LUMRA_ODBC_TEST_ENVIRONMENT(...)                                                \
  [[maybe_unused]] static const bool lumra_odbc_test_environment_registered_ =          \
      ::lumra::test::register_odbc_test_environment(::lumra::test::OdbcEnvOptions{__VA_ARGS__})
