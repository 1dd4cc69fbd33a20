// Thin RAII layer over the ODBC driver manager, shared by the query helpers
// (database), the query runner (db_prava) and the benchmarks. Text crosses the
// ODBC API as UTF-16 (char16_t, never wchar_t). SQL_SUCCESS_WITH_INFO counts as
// success everywhere.
//
// Failures come back as the ODBC layer's failure text, built from the first
// diagnostic record of the failed call (the first that is not a 01xxx warning,
// when a driver puts warnings ahead of the error):
//   "ODBC emitted an error calling 'SQLFetch':\nState: 08S01, Native error: 0, Message: …"
// or, when the driver left no record, a text that names the function and holds
// neither "State:" nor "Native error:". Callers put their own context word in
// front of it.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::odbc {

// The one deliberate abandonment of a database operation: the process-wide
// ODBC environment could not be created (no usable driver manager). It is not
// an error text for the page: the operation at hand is dropped and its command
// never answers. Only the environment's creation throws it; job runners catch
// it (see run_query_async), anything on the main thread lets it end the program.
class EnvironmentUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a connect may wait for the server's login answer: the original
// platform driver's default.
inline constexpr std::chrono::seconds kLoginTimeout{15};

// The process's ODBC environment (ODBC 3.80, no pooling), created on first use
// under a lock and kept until the process ends. A failed creation leaves
// nothing behind, so the next call tries again. Throws EnvironmentUnavailable.
SQLHENV environment();

// One driver as the driver manager lists it: its registered name and the
// library its "Driver" attribute names (empty when the listing gives none).
struct DriverListing {
  std::string name;
  std::string library;
};

// The drivers the driver manager knows (SQLDriversW), in its order; empty
// when it cannot list them.
std::vector<DriverListing> installed_drivers();

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The failure text of a failed call of `function` on the handle.
std::string failure_text(std::string_view function, SQLSMALLINT handle_type, SQLHANDLE handle);

// Reusable storage for one value read as wide text: its buffer only grows, so
// reading row after row allocates nothing once it is large enough.
class WideValue {
 public:
  std::u16string_view view() const { return {buffer_.data(), size_}; }
  bool is_null() const { return null_; }

 private:
  friend class Statement;
  std::vector<char16_t> buffer_;
  std::size_t size_ = 0;
  bool null_ = false;
};

// One statement handle. Freeing the handle closes its cursor and discards
// whatever the driver still holds of the batch.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  SQLHSTMT handle() const { return handle_; }

  // Number of columns of the current result; 0 when it has no result set.
  std::expected<SQLSMALLINT, std::string> column_count();
  // The column's name or alias as the driver reports it; an error when it cannot.
  std::expected<std::u16string, std::string> column_name(SQLUSMALLINT column);
  // True when a row came, false when none is left.
  std::expected<bool, std::string> fetch();
  // Reads the column of the current row as SQL_C_WCHAR, in parts joined
  // before anything decodes them, however long the value. NULL reads as an
  // empty value with is_null() set. A part that the driver reports as
  // truncated without filling it (a value it cannot convert) is a failure,
  // never a value made of what the buffer held.
  std::expected<void, std::string> read(SQLUSMALLINT column, WideValue& value);
  // Moves through every later result of the batch (SQLMoreResults until no
  // result is left), discarding their rows, so the whole batch runs and the
  // errors that SQL Server reports for later statements are seen. Answers the
  // first such failure; after a failure it goes on while the connection is
  // still usable.
  std::expected<void, std::string> drain_results();
  // Stops the statement where it is: SQLCancel (the driver sends the server
  // an attention, so it stops sending rows and running the rest of the
  // batch), then closes the cursor. Rows and results not read yet are gone.
  std::expected<void, std::string> cancel();
  // True when the execution produced a result (SQLExecDirect did not answer
  // SQL_NO_DATA, as it does for a data change that touched no row).
  bool has_result() const { return has_result_; }

 private:
  friend class Connection;
  Statement(SQLHSTMT handle, SQLHDBC connection, bool has_result)
      : handle_(handle), connection_(connection), has_result_(has_result) {}
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  SQLHDBC connection_ = SQL_NULL_HDBC;  // owned by the Connection
  bool has_result_ = true;
};

// One connection. Destruction disconnects (rolling back a transaction that a
// statement text left open) and frees the handle.
class Connection {
 public:
  // Connects by connection string (SQLDriverConnectW, no window, no prompt)
  // within the login time-out, which is set explicitly because drivers differ
  // in their default (FreeTDS waits for ever on a server that never answers).
  // No query time-out is set. Error: the failure text. Throws
  // EnvironmentUnavailable.
  static std::expected<Connection, std::string> open(std::string_view connection_string,
                                                     std::chrono::seconds login_timeout = kLoginTimeout);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Executes the text directly (SQLExecDirectW: no preparation, no parameters,
  // no time-out). Error: the failure text; the statement handle is then
  // drained and freed already.
  std::expected<Statement, std::string> execute(std::string_view sql);

  // True when the driver reports the connection as broken
  // (SQL_ATTR_CONNECTION_DEAD). Drivers do not always say so in the SQLSTATE
  // of the failed call: FreeTDS reports a connection closed mid-result as
  // 01000 "Unexpected EOF from the server" and a reset one as HY000.
  bool is_dead() const;

 private:
  explicit Connection(SQLHDBC handle) : handle_(handle) {}
  SQLHDBC handle_ = SQL_NULL_HDBC;
};

}  // namespace lumra::odbc
