// Scaffolding of the opt-in tests against a real SQL Server (tests/it): the
// server and administrator login named by the environment, scratch names,
// the scratch database and the stand-ins for the ERP's tables.
//
// Nothing here connects on its own: every function that talks to the server
// takes a connection string the test built.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/records.hpp"
#include "core/config.hpp"

namespace lumra::test {

// LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD: a server and a login
// (an administrator for the tests that create a database).
struct ItServer {
  std::string server, user, password;

  // A connection string for `database` through the registered SQL Server
  // driver, logged in as `creds` (default: this login).
  std::expected<std::string, std::string> connection_string(
      const std::string& database, std::optional<SqlCredentials> creds = std::nullopt) const;
  // The same, failing the current test (non-fatally) and answering the empty
  // text when it cannot be built.
  std::string connection(const std::string& database, std::optional<SqlCredentials> creds = std::nullopt) const;

  // This login's explicit SQL session in `database`.
  Config session(const std::string& database) const;
};

// The server and login the environment names; none unless all three
// variables are set and the server and the user are not empty.
std::optional<ItServer> it_server_from_environment();

// Eight random lower-case hexadecimal digits, for scratch names.
std::string random_hex8();

// CREATE TABLE statements of stand-ins for the ERP's tables, with the columns
// that the program's views, actions and use-case procedures read and write.
std::span<const char* const> erp_stand_in_tables();

// Runs every statement on `connection` in order; a failing one fails the
// test fatally with the server's message and the statement, and the rest are
// not run (wrap the call in ASSERT_NO_FATAL_FAILURE).
void run_statements(const std::string& connection, std::span<const char* const> statements);

// CREATE DATABASE [name] on `master`.
std::expected<void, std::string> create_scratch_database(const std::string& master, const std::string& name);
// Closes every other connection to the database and drops it; failures are ignored.
void drop_scratch_database(const std::string& master, const std::string& name);
// Drops the server login when it exists; failures are ignored.
void drop_login_if_exists(const std::string& master, const std::string& login);

// Column 1 of the query's first row; "<no row>" when there is none, and the
// current test fails (non-fatally) when the query does.
std::string first_value(const std::string& connection, const std::string& sql);

}  // namespace lumra::test
