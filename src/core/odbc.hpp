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
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connect_watch.hpp"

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

// How long a cancelled statement waits for the server to acknowledge the
// cancel (the attention) before the connection is dropped instead.
inline constexpr std::chrono::seconds kCancelTimeout{5};

// ---- Lengths the driver calls can carry ----
// Every length handed to an ODBC call fits its parameter's type, or the call
// is not made: a length cut to a narrower type would hand the driver only the
// head of a text (a connection string without its password, say).

// SQLDriverConnectW takes the connection string's length as a SQLSMALLINT.
inline constexpr std::size_t kMaxConnectionStringUnits = 32767;
// Connection::open's refusal of a longer one; callers put "Připojení: " in
// front of it, as of every connect failure. It shows no value.
inline constexpr std::string_view kConnectionStringTooLong =
    "připojovací řetězec je delší než 32767 znaků, ovladač by ho nedostal celý";

// The login's name, its password and the database travel in the login
// packet, whose fields hold at most 128 characters (SQL Server's names and
// passwords are no longer); FreeTDS cuts a longer value there without a word.
inline constexpr std::size_t kMaxLoginValueUnits = 128;

// An early check of one connection-string value, for the builders of
// connection strings: a value that cannot reach the server whole, however
// short the rest of the string, is refused naming only its key (compared
// without ASCII case):
//   Uid, Pwd, Database longer than kMaxLoginValueUnits UTF-16 units:
//     "Připojení: hodnota {key} je delší než 128 znaků, ovladač by ji nedostal celou";
//   any value that alone overflows the whole string's limit:
//     "Připojení: hodnota {key} je delší, než ovladač přijme (celý připojovací
//     řetězec nejvýš 32767 znaků)".
std::expected<void, std::string> connection_value_fits(std::string_view key, std::string_view value);

// True when `units` fits the ODBC length type T (SQLSMALLINT, SQLINTEGER,
// SQLLEN) without being cut or turning negative.
template <typename T>
constexpr bool length_fits(std::size_t units) {
  return units <= static_cast<std::size_t>(std::numeric_limits<T>::max());
}

// ---- Connections at once ----
// Each open connection holds descriptors (its socket and the driver's
// wake-up descriptor) for as long as its query runs, and a process out of
// descriptors fails every query with the driver's memory error. So the
// number of open connections is bounded: Connection::open beyond the budget
// fails at once, before any driver call, with kTooManyConnections.
inline constexpr std::string_view kTooManyConnections =
    "Příliš mnoho rozpracovaných dotazů najednou; zkuste to prosím znovu, až některé doběhnou";

// The budget for `descriptor_limit` descriptors of which `open_now` are in
// use: what is left after a reserve for everything else the program opens
// (files, the window's channels, processes), a few descriptors a connection.
// At least 1.
std::size_t connection_budget_for(std::size_t descriptor_limit, std::size_t open_now);
// Sizes the budget from the process's descriptor limit and the descriptors
// open now; answers it. Done on the first connect, and again by whoever
// raises the limit.
std::size_t size_connection_budget();
// Sets the budget (tests).
void set_connection_budget(std::size_t connections);
std::size_t connection_budget();
// Connections open now.
std::size_t open_connections();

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

// True when a driver's library (a path or a bare file name, as a listing's
// "Driver" attribute or SQL_DRIVER_NAME gives it) is FreeTDS's: its file name
// begins "libtdsodbc", whatever version suffix follows.
bool is_freetds_library(std::string_view library);

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The failure text of a failed call of `function` on the handle.
std::string failure_text(std::string_view function, SQLSMALLINT handle_type, SQLHANDLE handle);

// The longest value Statement::read takes in unless told otherwise, in
// UTF-16 units (32 MiB of buffer): an ERP keeps documents in its tables, and
// one value of gigabytes must not take the memory before anyone can refuse it.
inline constexpr std::size_t kMaxValueUnits = std::size_t{16} << 20;

// The first part a value is read in, in what it is read as (UTF-16 units,
// the terminator included, or bytes): longer than the text of any number,
// date, time or GUID.
inline constexpr std::size_t kFirstPart = 256;

// Reusable storage for one value read as wide text: its buffer only grows, so
// reading row after row allocates nothing once it is large enough.
class WideValue {
 public:
  std::u16string_view view() const { return {buffer_.data(), size_}; }
  bool is_null() const { return null_; }
  // The last read stopped because the value is longer than it was allowed to
  // be; the value holds nothing then.
  bool too_long() const { return too_long_; }

 private:
  friend class Statement;
  std::vector<char16_t> buffer_;
  std::vector<unsigned char> bytes_;  // a value read as bytes, before it is written as text
  std::size_t size_ = 0;
  bool null_ = false;
  bool too_long_ = false;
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
  // Reads the column of the current row as text: UTF-16 (SQL_C_WCHAR), no
  // other text type, but a binary column (binary, varbinary, image,
  // timestamp and the CLR user types) is read as its bytes (SQL_C_BINARY)
  // and written here as lowercase hexadecimal, two characters a byte. One C
  // type a column, in parts joined before anything decodes them, as every
  // ODBC driver must allow: parts until the driver says the value has ended.
  // NULL reads as an empty value with is_null() set.
  // A value is read whole or the read fails, its last part as much as the
  // others. The last part must end where the driver says: text with its
  // terminator there and nothing written after it, bytes with the byte after
  // them still holding the room's mark (a driver that hid a byte equal to the
  // mark goes unseen). It must hold what the earlier parts left. A part that
  // fills its room and comes with a warning may have been cut whatever its
  // length says, so the driver's next answer decides: no data ends the value
  // there. The read fails on a cut part with nothing written, a driver that
  // repeats or skips part of a value, and no data where the rest of a value
  // was due. Text whose length the driver does not tell (SQL_NO_TOTAL) ends
  // at its terminator; bytes have none, so their last part must tell its
  // length. More bytes told than written show only where the length passes
  // the room or what the earlier parts left.
  // A value longer than `max_units` is not read on: the read fails with
  // too_long() set on the value, and the rest of the value stays unread.
  std::expected<void, std::string> read(SQLUSMALLINT column, WideValue& value,
                                        std::size_t max_units = kMaxValueUnits);
  // Moves through every later result of the batch (SQLMoreResults until no
  // result is left), discarding their rows, so the whole batch runs and the
  // errors that SQL Server reports for later statements are seen. Answers the
  // first such failure; after a failure it goes on while the connection is
  // still usable.
  std::expected<void, std::string> drain_results();
  // Stops the statement where it is: SQLCancel (the driver sends the server
  // an attention, so it stops sending rows and running the rest of the
  // batch), then closes the cursor. Rows and results not read yet are gone.
  // The server's acknowledgement is waited for at most `ack_timeout`; a
  // server that stays silent longer loses the connection (the driver closes
  // it), and the cancel fails. Either way the call comes back.
  std::expected<void, std::string> cancel(std::chrono::seconds ack_timeout = kCancelTimeout);
  // True when the execution produced a result (SQLExecDirect did not answer
  // SQL_NO_DATA, as it does for a data change that touched no row).
  bool has_result() const { return has_result_; }

 private:
  friend class Connection;
  Statement(SQLHSTMT handle, SQLHDBC connection, std::optional<platform::SocketIdentity> socket, bool has_result,
            bool freetds)
      : handle_(handle), connection_(connection), socket_(socket), has_result_(has_result), freetds_(freetds) {}

  // How a column's values are read, from the result's description.
  struct ColumnShape {
    bool known = false;
    std::size_t first_part = kFirstPart;  // UTF-16 units of the first part, its terminator included
    bool probe_stored_length = false;     // FreeTDS only: ask the stored length first
    bool bytes = false;                   // read as bytes, written as hexadecimal here
  };
  ColumnShape shape_of(SQLUSMALLINT column);

  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  SQLHDBC connection_ = SQL_NULL_HDBC;                // owned by the Connection
  std::optional<platform::SocketIdentity> socket_;   // the connection's, when known
  bool has_result_ = true;
  bool freetds_ = false;                              // the connection's driver is FreeTDS
  std::vector<ColumnShape> shapes_;                   // by column number, filled as columns are read
};

// One connection. Destruction disconnects (rolling back a transaction that a
// statement text left open) and frees the handle.
class Connection {
 public:
  // Connects by connection string (SQLDriverConnectW, no window, no prompt)
  // within the login time-out, which is set explicitly because drivers differ
  // in their default (FreeTDS waits for ever on a server that never answers).
  // No query time-out is set. Error: the failure text, or before any driver
  // call kConnectionStringTooLong (the string is longer than the call can
  // carry) or kTooManyConnections (the connection budget is used up). Throws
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
  // drained and freed already. A text longer than the call's length type
  // carries is refused before it is sent.
  std::expected<Statement, std::string> execute(std::string_view sql);

  // True when the driver reports the connection as broken
  // (SQL_ATTR_CONNECTION_DEAD). Drivers do not always say so in the SQLSTATE
  // of the failed call: FreeTDS reports a connection closed mid-result as
  // 01000 "Unexpected EOF from the server" and a reset one as HY000.
  bool is_dead() const;

 private:
  explicit Connection(SQLHDBC handle) : handle_(handle) {}
  SQLHDBC handle_ = SQL_NULL_HDBC;  // holds one place of the connection budget while set
  // The driver is FreeTDS, told by its library as the connection string's
  // pins are: the one driver whose quirks the statements work around.
  bool freetds_ = false;
  // The socket the driver connected, when the connect watch could tell it:
  // what a cancel that the server never acknowledges shuts down.
  std::optional<platform::SocketIdentity> socket_;
};

}  // namespace lumra::odbc
