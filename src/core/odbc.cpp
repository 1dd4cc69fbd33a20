#include "core/odbc.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace lumra::odbc {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide text must be UTF-16");

std::mutex g_env_mutex;
std::atomic<SQLHENV> g_env{SQL_NULL_HENV};

// A statement text of a batch yields one result per statement; this only stops
// a driver that never reports the end.
constexpr int kMaxResults = 1'000'000;

SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

struct DiagRecord {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

std::optional<DiagRecord> diag_record(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT number) {
  if (handle == nullptr) return std::nullopt;
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  std::u16string message(512, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, number, state, &native, wide(message),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (!succeeded(rc)) return std::nullopt;
    if (length >= 0 && static_cast<std::size_t>(length) < message.size()) {
      message.resize(static_cast<std::size_t>(length));
      break;
    }
    if (attempt == 1 || length >= 32766) {
      message.resize(message.size() - 1);
      break;
    }
    message.assign(static_cast<std::size_t>(length) + 1, u'\0');
  }
  DiagRecord record;
  record.state = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
  record.native = native;
  record.message = utf16_to_utf8(message);
  return record;
}

// The record that tells why the call failed: the first one that is not a
// warning (SQLSTATE class 01). Drivers put informational records first at
// times (FreeTDS's "Unexpected EOF from the server" before its 08S01, the
// driver manager's "Can't open lib" before its IM002). Without such a record,
// the first one.
std::optional<DiagRecord> first_diag(SQLSMALLINT handle_type, SQLHANDLE handle) {
  auto first = diag_record(handle_type, handle, 1);
  if (!first || !first->state.starts_with("01")) return first;
  for (SQLSMALLINT number = 2; number <= 16; ++number) {
    auto record = diag_record(handle_type, handle, number);
    if (!record) break;
    if (!record->state.starts_with("01")) return record;
  }
  return first;
}

bool connection_dead(SQLHDBC connection) {
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return succeeded(rc) && dead == SQL_CD_TRUE;
}

// A failure after which the connection cannot go on with the batch.
bool ends_batch(SQLRETURN rc, SQLHDBC connection, SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (rc == SQL_INVALID_HANDLE || connection_dead(connection)) return true;
  auto record = first_diag(handle_type, handle);
  if (!record) return true;
  const std::string& s = record->state;
  return s.starts_with("08") || s.starts_with("HY") || s.starts_with("IM");
}

}  // namespace

SQLHENV environment() {
  SQLHENV env = g_env.load(std::memory_order_acquire);
  if (env != SQL_NULL_HENV) return env;
  std::lock_guard lock(g_env_mutex);
  env = g_env.load(std::memory_order_relaxed);
  if (env != SQL_NULL_HENV) return env;
  SQLHENV fresh = SQL_NULL_HENV;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &fresh);
  if (!succeeded(rc)) {
    throw EnvironmentUnavailable("ODBC environment: the driver manager could not allocate an environment (return code " +
                                 std::to_string(rc) + ")");
  }
  rc = SQLSetEnvAttr(fresh, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);
  if (!succeeded(rc)) {
    std::string text = failure_text("SQLSetEnvAttr", SQL_HANDLE_ENV, fresh);
    SQLFreeHandle(SQL_HANDLE_ENV, fresh);
    throw EnvironmentUnavailable("ODBC environment: " + text);
  }
  g_env.store(fresh, std::memory_order_release);
  return fresh;
}

std::vector<DriverListing> installed_drivers() {
  SQLHENV env = environment();
  std::vector<DriverListing> drivers;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    std::u16string description(512, u'\0');
    std::u16string attributes(4096, u'\0');
    SQLSMALLINT description_length = 0;
    SQLSMALLINT attributes_length = 0;
    SQLRETURN rc = SQLDriversW(env, direction, wide(description), static_cast<SQLSMALLINT>(description.size()),
                               &description_length, wide(attributes), static_cast<SQLSMALLINT>(attributes.size()),
                               &attributes_length);
    if (!succeeded(rc)) break;  // SQL_NO_DATA ends the list
    std::size_t n = std::min<std::size_t>(description_length < 0 ? 0 : description_length, description.size() - 1);
    description.resize(n);
    DriverListing listing;
    listing.name = utf16_to_utf8(description);
    // The attributes come as "key=value" texts, each ended by a NUL, the list
    // by a second NUL; a truncated list simply ends where the buffer does.
    std::size_t limit = std::min<std::size_t>(attributes_length < 0 ? 0 : attributes_length, attributes.size() - 1);
    std::u16string_view all(attributes.data(), limit);
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find(u'\0', start);
      if (end == std::u16string_view::npos) end = all.size();
      std::string pair = utf16_to_utf8(all.substr(start, end - start));
      if (pair.empty()) break;
      auto eq = pair.find('=');
      if (eq != std::string::npos && ascii_lower(trim_ws_view(std::string_view(pair).substr(0, eq))) == "driver") {
        listing.library = std::string(trim_ws_view(std::string_view(pair).substr(eq + 1)));
      }
      start = end + 1;
    }
    drivers.push_back(std::move(listing));
    direction = SQL_FETCH_NEXT;
  }
  return drivers;
}

std::string failure_text(std::string_view function, SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::string text = "ODBC emitted an error calling '";
  text += function;
  text += "':\n";
  auto record = first_diag(handle_type, handle);
  if (!record) {
    text += "No Diagnostics available.";
    return text;
  }
  text += "State: ";
  text += record->state;
  text += ", Native error: ";
  text += std::to_string(record->native);
  text += ", Message: ";
  text += record->message;
  return text;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      connection_(other.connection_),
      has_result_(other.has_result_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    connection_ = other.connection_;
    has_result_ = other.has_result_;
  }
  return *this;
}

Statement::~Statement() {
  if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

std::expected<SQLSMALLINT, std::string> Statement::column_count() {
  if (!has_result_) return 0;
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumResultCols(handle_, &count);
  if (!succeeded(rc)) return std::unexpected(failure_text("SQLNumResultCols", SQL_HANDLE_STMT, handle_));
  return count < 0 ? 0 : count;
}

std::expected<std::u16string, std::string> Statement::column_name(SQLUSMALLINT column) {
  std::u16string name(128, u'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    SQLSMALLINT length = 0;  // bytes
    SQLRETURN rc = SQLColAttributeW(handle_, column, SQL_DESC_NAME, wide(name),
                                    static_cast<SQLSMALLINT>(name.size() * sizeof(char16_t)), &length, nullptr);
    if (!succeeded(rc)) return std::unexpected(failure_text("SQLColAttribute", SQL_HANDLE_STMT, handle_));
    std::size_t chars = length < 0 ? 0 : static_cast<std::size_t>(length) / sizeof(char16_t);
    if (chars < name.size()) {
      name.resize(chars);
      return name;
    }
    if (chars >= 16000) break;
    name.assign(chars + 1, u'\0');
  }
  name.resize(name.size() - 1);
  return name;
}

std::expected<bool, std::string> Statement::fetch() {
  if (!has_result_) return false;
  SQLRETURN rc = SQLFetch(handle_);
  if (rc == SQL_NO_DATA) return false;
  if (!succeeded(rc)) return std::unexpected(failure_text("SQLFetch", SQL_HANDLE_STMT, handle_));
  return true;
}

std::expected<void, std::string> Statement::read(SQLUSMALLINT column, WideValue& value) {
  constexpr std::size_t kFirstPart = 256;  // characters, terminator included
  value.size_ = 0;
  value.null_ = false;
  if (value.buffer_.size() < kFirstPart) value.buffer_.resize(kFirstPart);
  for (;;) {
    std::size_t room = value.buffer_.size() - value.size_;
    // A part that fills the room ends with its terminator in the last unit.
    // FreeTDS reports a value it cannot convert as a truncated part that it
    // did not fill (and, asked again, as the same or as no data); this marks
    // the last unit so such a part is told from a full one.
    char16_t& last_unit = value.buffer_[value.buffer_.size() - 1];
    last_unit = u'\xFFFF';
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(handle_, column, SQL_C_WCHAR, value.buffer_.data() + value.size_,
                              static_cast<SQLLEN>(room * sizeof(char16_t)), &indicator);
    if (rc == SQL_NO_DATA) return {};  // the previous part was the last
    if (!succeeded(rc)) return std::unexpected(failure_text("SQLGetData", SQL_HANDLE_STMT, handle_));
    if (indicator == SQL_NULL_DATA) {
      value.null_ = true;
      value.size_ = 0;
      return {};
    }
    bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                     (indicator == SQL_NO_TOTAL ||
                      (indicator >= 0 && static_cast<std::size_t>(indicator) / sizeof(char16_t) >= room));
    if (!truncated) {
      std::size_t chars = indicator < 0 ? 0 : static_cast<std::size_t>(indicator) / sizeof(char16_t);
      value.size_ += std::min(chars, room - 1);
      return {};
    }
    if (last_unit != u'\0') return std::unexpected(failure_text("SQLGetData", SQL_HANDLE_STMT, handle_));
    // The part filled the room but its terminator; the indicator (when known)
    // is the length that was left before this part.
    value.size_ += room - 1;
    std::size_t wanted = value.buffer_.size() * 2;
    if (indicator != SQL_NO_TOTAL) {
      std::size_t left = static_cast<std::size_t>(indicator) / sizeof(char16_t) - (room - 1);
      wanted = std::max(value.size_ + left + 1, value.size_ + kFirstPart);
    }
    value.buffer_.resize(wanted);
  }
}

std::expected<void, std::string> Statement::drain_results() {
  std::optional<std::string> first_failure;
  for (int i = 0; i < kMaxResults; ++i) {
    SQLRETURN rc = SQLMoreResults(handle_);
    if (rc == SQL_NO_DATA) break;
    if (succeeded(rc)) continue;
    if (!first_failure) first_failure = failure_text("SQLMoreResults", SQL_HANDLE_STMT, handle_);
    if (ends_batch(rc, connection_, SQL_HANDLE_STMT, handle_)) break;
  }
  if (first_failure) return std::unexpected(std::move(*first_failure));
  return {};
}

std::expected<void, std::string> Statement::cancel() {
  if (!succeeded(SQLCancel(handle_))) return std::unexpected(failure_text("SQLCancel", SQL_HANDLE_STMT, handle_));
  SQLRETURN rc = SQLFreeStmt(handle_, SQL_CLOSE);
  if (!succeeded(rc)) return std::unexpected(failure_text("SQLFreeStmt", SQL_HANDLE_STMT, handle_));
  return {};
}

// ---- Connection ----

std::expected<Connection, std::string> Connection::open(std::string_view connection_string,
                                                       std::chrono::seconds login_timeout) {
  SQLHENV env = environment();
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!succeeded(rc)) return std::unexpected(failure_text("SQLAllocHandle", SQL_HANDLE_ENV, env));
  const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(login_timeout.count(), 1));
  rc = SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), SQL_IS_UINTEGER);
  if (!succeeded(rc)) {
    std::string failure = failure_text("SQLSetConnectAttr", SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return std::unexpected(std::move(failure));
  }
  std::u16string text = utf8_to_utf16(connection_string);
  SQLSMALLINT out_length = 0;
  rc = SQLDriverConnectW(dbc, nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &out_length,
                         SQL_DRIVER_NOPROMPT);
  if (!succeeded(rc)) {
    std::string failure = failure_text("SQLDriverConnect", SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return std::unexpected(std::move(failure));
  }
  return Connection(dbc);
}

Connection::Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Connection old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_ == SQL_NULL_HDBC) return;
  if (!succeeded(SQLDisconnect(handle_))) {
    // A transaction still open keeps the driver from disconnecting: roll it back.
    SQLEndTran(SQL_HANDLE_DBC, handle_, SQL_ROLLBACK);
    SQLDisconnect(handle_);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

bool Connection::is_dead() const { return connection_dead(handle_); }

std::expected<Statement, std::string> Connection::execute(std::string_view sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, handle_, &stmt);
  if (!succeeded(rc)) return std::unexpected(failure_text("SQLAllocHandle", SQL_HANDLE_DBC, handle_));
  std::u16string text = utf8_to_utf16(sql);
  rc = SQLExecDirectW(stmt, wide(text), static_cast<SQLINTEGER>(text.size()));
  if (rc == SQL_NO_DATA) return Statement(stmt, handle_, false);
  if (succeeded(rc)) return Statement(stmt, handle_, true);
  std::string failure = failure_text("SQLExecDirect", SQL_HANDLE_STMT, stmt);
  Statement failed(stmt, handle_, false);
  if (!ends_batch(rc, handle_, SQL_HANDLE_STMT, stmt)) (void)failed.drain_results();  // let the rest of the batch run
  return std::unexpected(std::move(failure));
}

}  // namespace lumra::odbc
