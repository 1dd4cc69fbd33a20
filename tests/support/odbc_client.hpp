// A plain ODBC client for tests: one connection with one statement, raw
// calls only (SQLDriverConnectW, SQLExecDirectW, SQLFetch, SQLGetData as
// SQL_C_WCHAR in small parts, SQLMoreResults, SQLGetDiagRecW), so a test can
// see exactly what the driver does without the product's own code in between.
//
//   lumra::test::OdbcClient client;
//   ASSERT_EQ(client.connect(server.connection_string("u", "p", "DB1")).message, "");
//   ASSERT_EQ(client.exec("SELECT 1 AS a").message, "");
//   lumra::test::OdbcResult r;
//   ASSERT_EQ(client.read(r).message, "");
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

namespace lumra::test {

// The first diagnostic record of a failed call; all empty after success.
struct OdbcDiag {
  std::string state;  // five-character SQLSTATE
  long native = 0;
  std::string message;
};

// The first diagnostic record of a handle (empty when there is none).
OdbcDiag odbc_diag(SQLSMALLINT handle_type, SQLHANDLE handle);

using OdbcRow = std::vector<std::optional<std::string>>;  // NULL is nullopt

struct OdbcResult {
  std::vector<std::string> columns;
  std::vector<OdbcRow> rows;
};

// Owns an environment (ODBC 3.80), a connection and, once connected, one
// statement; frees them in the destructor.
class OdbcClient {
 public:
  OdbcClient();
  ~OdbcClient();
  OdbcClient(const OdbcClient&) = delete;
  OdbcClient& operator=(const OdbcClient&) = delete;

  // SQLDriverConnectW without prompting.
  OdbcDiag connect(const std::string& connection_string);
  // SQLExecDirectW on the statement (SQL_NO_DATA counts as success).
  OdbcDiag exec(const std::string& sql);
  // Reads the current result: column names and every row, values as
  // SQL_C_WCHAR in parts of 127 units.  Stops at the first failure.
  OdbcDiag read(OdbcResult& out);
  // SQLMoreResults: true when another result follows; a failure fills diag.
  bool more(OdbcDiag& diag);
  // SQLFreeStmt(SQL_CLOSE): closes the cursor, discarding what is unread.
  void close();
  void set_query_timeout(SQLULEN seconds);
  SQLLEN row_count();

  SQLHENV env() const { return env_; }
  SQLHDBC dbc() const { return dbc_; }
  SQLHSTMT stmt() const { return stmt_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

// Names of the drivers the driver manager lists (SQLDriversW).
std::vector<std::string> odbc_driver_names();

}  // namespace lumra::test
