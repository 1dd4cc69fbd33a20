#include "core/odbc.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "platform/connect_watch.hpp"
#include "platform/descriptors.hpp"

namespace lumra::odbc {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide text must be UTF-16");

std::mutex g_env_mutex;
std::atomic<SQLHENV> g_env{SQL_NULL_HENV};

// A statement text of a batch yields one result per statement; this only stops
// a driver that never reports the end.
constexpr int kMaxResults = 1'000'000;

SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// The longest column of text in a code page whose size bounds its values
// (VARCHAR(8000)); a larger display size means no bound.
constexpr std::size_t kLongestBoundedText = 8000;
// SQL Server's sql_variant as drivers describe it (SQL_SS_VARIANT).
constexpr SQLLEN kSqlVariant = -150;
// A CLR user type (hierarchyid, geometry, geography) as drivers describe it
// (SQL_SS_UDT).
constexpr SQLLEN kSqlUserType = -151;
constexpr std::string_view kStatementTooLong =
    "text dotazu je delší než 2147483647 znaků, ovladač by ho nedostal celý";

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

// The connection budget: places taken by open connections, and how many
// there are (0 until sized).
std::atomic<std::size_t> g_connections_open{0};
std::atomic<std::size_t> g_connection_budget{0};

// Descriptors a connection holds while open (FreeTDS: two, its socket and
// the wake-up descriptor it keeps for a cancel from another thread; one more
// is counted for what a driver opens while it connects), and those kept back
// for the rest of the program: at least this many, or an eighth.
constexpr std::size_t kDescriptorsPerConnection = 3;
constexpr std::size_t kDescriptorReserve = 64;

bool take_connection_place() {
  std::size_t budget = g_connection_budget.load(std::memory_order_acquire);
  if (budget == 0) budget = size_connection_budget();
  std::size_t open = g_connections_open.load(std::memory_order_relaxed);
  do {
    if (open >= budget) return false;
  } while (!g_connections_open.compare_exchange_weak(open, open + 1, std::memory_order_acq_rel));
  return true;
}

void give_back_connection_place() { g_connections_open.fetch_sub(1, std::memory_order_acq_rel); }

// The file name of the connected driver's library (SQL_DRIVER_NAME); empty
// when the driver does not say.
std::string driver_library(SQLHDBC connection) {
  std::u16string name(256, u'\0');
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = SQLGetInfoW(connection, SQL_DRIVER_NAME, wide(name),
                             static_cast<SQLSMALLINT>(name.size() * sizeof(char16_t)), &bytes);
  if (!succeeded(rc) || bytes < 0) return {};
  name.resize(std::min(name.size() - 1, static_cast<std::size_t>(bytes) / sizeof(char16_t)));
  return utf16_to_utf8(name);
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

// ---- A value in parts ----
// A value is read by SQLGetData in parts until the driver says it has ended,
// text and bytes alike; they differ only in what a part is made of.

// How a part crosses SQLGetData: the C type asked for, the units its
// terminator takes, and the mark its room holds before the driver writes
// into it. A driver writes a part and its terminator and nothing else, so
// the marks after them stay.
template <class Unit>
struct PartForm;

template <>
struct PartForm<char16_t> {
  static constexpr SQLSMALLINT kCType = SQL_C_WCHAR;
  static constexpr std::size_t kTerminator = 1;
  static constexpr char16_t kMark = u'\xFFFF';

  // The units a part holds before its terminator, which is the last NUL
  // before the untouched marks: a part may hold less than its room (FreeTDS
  // writes a byte's two hexadecimal digits whole). None when no terminator
  // stands there.
  static std::optional<std::size_t> held(const char16_t* room, std::size_t part) {
    std::size_t end = part;
    while (end > 0 && room[end - 1] == kMark) --end;
    if (end == 0 || room[end - 1] != u'\0') return std::nullopt;
    return end - 1;
  }
  // The last part holds the units the driver told when its terminator stands
  // right after them and nothing was written after that; without a length,
  // the units before its terminator.
  static std::optional<std::size_t> held_last(const char16_t* room, std::size_t part,
                                              std::optional<std::size_t> told) {
    if (!told) return held(room, part);
    if (*told >= part || room[*told] != u'\0') return std::nullopt;
    if (*told + 1 < part && room[*told + 1] != kMark) return std::nullopt;
    return *told;
  }
};

template <>
struct PartForm<unsigned char> {
  static constexpr SQLSMALLINT kCType = SQL_C_BINARY;
  static constexpr std::size_t kTerminator = 0;
  // Any byte may be data, so a driver that tells fewer bytes than it wrote
  // goes unseen when the byte it hid is the mark: one that values seldom end
  // with, neither padding (0x00, 0xFF) nor ASCII.
  static constexpr unsigned char kMark = 0xA5;

  // A part the driver cut fills its room: bytes have no terminator to end
  // one sooner.
  static std::optional<std::size_t> held(const unsigned char*, std::size_t part) { return part; }
  // The last part holds the bytes the driver told, within the room, when the
  // byte after them is still the mark. Without a length its end is unknown.
  static std::optional<std::size_t> held_last(const unsigned char* room, std::size_t part,
                                              std::optional<std::size_t> told) {
    if (!told || *told > part) return std::nullopt;
    if (*told < part && room[*told] != kMark) return std::nullopt;
    return *told;
  }
};

enum class ValueEnd { whole, null, failed, too_long };

// Reads the column's value into units[0, size) in parts until the driver
// says it has ended. Each part is checked against its room, what the driver
// says of it and what the earlier parts left, so a value is read whole or
// not at all.
template <class Unit>
ValueEnd read_in_parts(SQLHSTMT statement, SQLUSMALLINT column, std::size_t first_part, std::size_t max_units,
                       std::vector<Unit>& units, std::size_t& size) {
  using Form = PartForm<Unit>;
  constexpr std::size_t kEnd = Form::kTerminator;
  // Room for one unit more than max_units, which tells a value too long.
  const std::size_t most = max_units > SIZE_MAX - 1 - kEnd ? SIZE_MAX : max_units + 1 + kEnd;
  // The first part is never less than kFirstPart: FreeTDS fails a number or
  // a date whose text does not fit the first part whole, and none is as
  // long. A value that fills more than `most` is too long either way, so the
  // first part need not be larger.
  std::size_t part = std::max(kFirstPart, std::min(first_part, most));
  size = 0;
  // Units of the value left before this part, when the earlier parts told.
  std::size_t due = 0;
  bool due_known = false;
  // The last part filled its room and came with a warning: it was cut, or
  // the value ended there, and only the driver's next answer tells.
  bool may_have_ended = false;
  for (bool first = true;; first = false) {
    if (part > SIZE_MAX / sizeof(Unit) || !length_fits<SQLLEN>(part * sizeof(Unit))) return ValueEnd::too_long;
    if (units.size() < size + part) units.resize(size + part);
    Unit* room = units.data() + size;
    std::fill(room, room + part, Form::kMark);
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, Form::kCType, room,
                                    static_cast<SQLLEN>(part * sizeof(Unit)), &indicator);
    if (rc == SQL_NO_DATA && may_have_ended) return ValueEnd::whole;
    if (rc == SQL_NO_DATA || !succeeded(rc)) return ValueEnd::failed;
    if (indicator == SQL_NULL_DATA) return first ? ValueEnd::null : ValueEnd::failed;
    // What the driver says was left of the value before this part, when it
    // can tell; it must be what the earlier parts left.
    std::optional<std::size_t> told;
    if (indicator >= 0) told = static_cast<std::size_t>(indicator) / sizeof(Unit);
    if (told && due_known && *told != due) return ValueEnd::failed;
    // A part cut to its room comes with a warning (01004). One told to fill
    // its room exactly may be cut too: a driver that understates cuts a
    // part right there and says it fits.
    if (rc == SQL_SUCCESS_WITH_INFO && (!told || *told >= part - kEnd)) {
      const std::optional<std::size_t> held = Form::held(room, part);
      if (!held || *held == 0) return ValueEnd::failed;  // no progress: the driver would go on for ever
      size += *held;
      if (size > max_units) return ValueEnd::too_long;
      due_known = told && *told > *held;
      may_have_ended = told && *told == *held;
      if (due_known) {
        due = *told - *held;
        if (size + due > max_units) return ValueEnd::too_long;
        part = due + kEnd;
      } else {
        part = std::max(size, kFirstPart);  // doubles what is held
      }
      part = std::min(part, most - size);
      continue;
    }
    // The last part: the rest of the value, told to fit its room.
    const std::optional<std::size_t> held = Form::held_last(room, part, told);
    if (!held || (due_known && *held != due)) return ValueEnd::failed;
    size += *held;
    return size > max_units ? ValueEnd::too_long : ValueEnd::whole;
  }
}

}  // namespace

std::expected<void, std::string> connection_value_fits(std::string_view key, std::string_view value) {
  const std::size_t units = utf8_to_utf16(value).size();
  const std::string lower = ascii_lower(key);
  if ((lower == "uid" || lower == "pwd" || lower == "database") && units > kMaxLoginValueUnits) {
    return std::unexpected("Připojení: hodnota " + std::string(key) + " je delší než " +
                           std::to_string(kMaxLoginValueUnits) + " znaků, ovladač by ji nedostal celou");
  }
  // "Key=value;" must fit the whole string's limit on its own.
  if (units + key.size() + 2 <= kMaxConnectionStringUnits) return {};
  return std::unexpected("Připojení: hodnota " + std::string(key) +
                         " je delší, než ovladač přijme (celý připojovací řetězec nejvýš 32767 znaků)");
}

std::size_t connection_budget_for(std::size_t descriptor_limit, std::size_t open_now) {
  if (descriptor_limit <= open_now) return 1;
  const std::size_t free = descriptor_limit - open_now;
  const std::size_t reserve = std::max(kDescriptorReserve, free / 8);
  if (free <= reserve + kDescriptorsPerConnection) return 1;
  return (free - reserve) / kDescriptorsPerConnection;
}

std::size_t size_connection_budget() {
  // Connections open now hold descriptors that come back to the budget.
  const std::size_t held = g_connections_open.load(std::memory_order_relaxed) * kDescriptorsPerConnection;
  const std::size_t open_now = platform::open_descriptors();
  const std::size_t budget =
      connection_budget_for(platform::descriptor_limit(), open_now > held ? open_now - held : 0);
  g_connection_budget.store(budget, std::memory_order_release);
  return budget;
}

void set_connection_budget(std::size_t connections) {
  g_connection_budget.store(connections == 0 ? 1 : connections, std::memory_order_release);
}

std::size_t connection_budget() {
  std::size_t budget = g_connection_budget.load(std::memory_order_acquire);
  return budget == 0 ? size_connection_budget() : budget;
}

std::size_t open_connections() { return g_connections_open.load(std::memory_order_acquire); }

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

bool is_freetds_library(std::string_view library) {
  if (auto slash = library.rfind('/'); slash != std::string_view::npos) library.remove_prefix(slash + 1);
  return library.starts_with("libtdsodbc");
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
      socket_(other.socket_),
      has_result_(other.has_result_),
      freetds_(other.freetds_),
      shapes_(std::move(other.shapes_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    connection_ = other.connection_;
    socket_ = other.socket_;
    has_result_ = other.has_result_;
    freetds_ = other.freetds_;
    shapes_ = std::move(other.shapes_);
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

Statement::ColumnShape Statement::shape_of(SQLUSMALLINT column) {
  if (column < shapes_.size() && shapes_[column].known) return shapes_[column];
  ColumnShape shape;
  shape.known = true;
  SQLLEN concise = 0;
  SQLLEN display = 0;
  const bool typed =
      succeeded(SQLColAttributeW(handle_, column, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise));
  const bool sized =
      succeeded(SQLColAttributeW(handle_, column, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display));
  // Text in a code page (and a variant, which may hold such text) is read in
  // one part where its column bounds its length: a driver converts it part
  // by part, and FreeTDS loses the "?" of a byte it cannot convert when a
  // part ends right before it. Such text takes no more UTF-16 units than
  // bytes, and the display size is its length in bytes.
  const bool code_page_text = typed && (concise == SQL_CHAR || concise == SQL_VARCHAR ||
                                        concise == SQL_LONGVARCHAR || concise == kSqlVariant);
  const bool bounded = sized && display > 0 && static_cast<std::size_t>(display) <= kLongestBoundedText;
  if (code_page_text && bounded) shape.first_part = std::max(kFirstPart, static_cast<std::size_t>(display) + 1);
  // Unbounded text in a code page has no such size. FreeTDS tells the stored
  // length of a character value without taking any of it (a zero-length
  // binary read, after which the value is still read from its start); no
  // other driver is asked to switch types within a column.
  shape.probe_stored_length = freetds_ && code_page_text && !bounded && concise != kSqlVariant;
  // Bytes are read as bytes: every driver hands them over so, while their
  // conversion to text is the driver's choice (FreeTDS has none for a CLR
  // user type, which it describes as SQL_LONGVARBINARY).
  shape.bytes = typed && (concise == SQL_BINARY || concise == SQL_VARBINARY || concise == SQL_LONGVARBINARY ||
                          concise == kSqlUserType);
  if (shapes_.size() <= column) shapes_.resize(column + 1);
  shapes_[column] = shape;
  return shape;
}

std::expected<void, std::string> Statement::read(SQLUSMALLINT column, WideValue& value, std::size_t max_units) {
  value.size_ = 0;
  value.null_ = false;
  value.too_long_ = false;
  const ColumnShape shape = shape_of(column);
  ValueEnd end = ValueEnd::whole;
  std::size_t bytes = 0;
  if (shape.bytes) {
    end = read_in_parts(handle_, column, kFirstPart, max_units / 2, value.bytes_, bytes);
  } else {
    std::size_t first_part = shape.first_part;
    if (shape.probe_stored_length) {
      char none[1];
      SQLLEN stored = 0;
      SQLRETURN rc = SQLGetData(handle_, column, SQL_C_BINARY, none, 0, &stored);
      if (succeeded(rc) && stored == SQL_NULL_DATA) end = ValueEnd::null;
      if (succeeded(rc) && stored >= 0) first_part = std::max(first_part, static_cast<std::size_t>(stored) + 1);
    }
    if (end != ValueEnd::null) end = read_in_parts(handle_, column, first_part, max_units, value.buffer_, value.size_);
  }
  switch (end) {
    case ValueEnd::whole:
      break;
    case ValueEnd::null:
      value.size_ = 0;
      value.null_ = true;
      return {};
    case ValueEnd::failed:
      value.size_ = 0;
      return std::unexpected(failure_text("SQLGetData", SQL_HANDLE_STMT, handle_));
    case ValueEnd::too_long:
      value.size_ = 0;
      value.too_long_ = true;
      return std::unexpected("hodnota sloupce " + std::to_string(column) + " je delší než " +
                             std::to_string(max_units) + " znaků, celou ji nelze načíst");
  }
  if (shape.bytes) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    if (value.buffer_.size() < bytes * 2) value.buffer_.resize(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
      value.buffer_[2 * i] = kDigits[value.bytes_[i] >> 4];
      value.buffer_[2 * i + 1] = kDigits[value.bytes_[i] & 0x0F];
    }
    value.size_ = bytes * 2;
  }
  return {};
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

std::expected<void, std::string> Statement::cancel(std::chrono::seconds ack_timeout) {
  // The driver waits for the server's acknowledgement inside these calls,
  // with no time-out of its own. A watch on another thread ends the wait when
  // the server stays silent: it shuts the connection's socket down, the
  // driver sees the connection end and gives up.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watch;
  if (socket_) {
    try {
      watch = std::thread([&, socket = *socket_] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, ack_timeout, [&] { return done; })) (void)platform::shut_down(socket);
      });
    } catch (const std::system_error&) {
      // No thread to spare: the cancel still runs, only without the bound.
    }
  }
  std::optional<std::string> failure;
  if (!succeeded(SQLCancel(handle_))) failure = failure_text("SQLCancel", SQL_HANDLE_STMT, handle_);
  if (!failure && !succeeded(SQLFreeStmt(handle_, SQL_CLOSE)))
    failure = failure_text("SQLFreeStmt", SQL_HANDLE_STMT, handle_);
  if (watch.joinable()) {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    watch.join();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// ---- Connection ----

std::expected<Connection, std::string> Connection::open(std::string_view connection_string,
                                                       std::chrono::seconds login_timeout) {
  std::u16string text = utf8_to_utf16(connection_string);
  if (!length_fits<SQLSMALLINT>(text.size())) return std::unexpected(std::string(kConnectionStringTooLong));
  SQLHENV env = environment();
  if (!take_connection_place()) return std::unexpected(std::string(kTooManyConnections));
  auto fail = [](std::string failure, SQLHDBC dbc) {
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    give_back_connection_place();
    return std::unexpected(std::move(failure));
  };
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!succeeded(rc)) return fail(failure_text("SQLAllocHandle", SQL_HANDLE_ENV, env), SQL_NULL_HDBC);
  const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(login_timeout.count(), 1));
  rc = SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), SQL_IS_UINTEGER);
  if (!succeeded(rc)) return fail(failure_text("SQLSetConnectAttr", SQL_HANDLE_DBC, dbc), dbc);
  SQLSMALLINT out_length = 0;
  platform::ConnectWatch watch;
  rc = SQLDriverConnectW(dbc, nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &out_length,
                         SQL_DRIVER_NOPROMPT);
  auto socket = watch.finish();
  if (!succeeded(rc)) return fail(failure_text("SQLDriverConnect", SQL_HANDLE_DBC, dbc), dbc);
  Connection connection(dbc);
  connection.socket_ = socket;
  connection.freetds_ = is_freetds_library(driver_library(dbc));
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      freetds_(other.freetds_),
      socket_(std::exchange(other.socket_, std::nullopt)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Connection old(std::move(*this));
    handle_ = std::exchange(other.handle_, nullptr);
    freetds_ = other.freetds_;
    socket_ = std::exchange(other.socket_, std::nullopt);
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
  give_back_connection_place();
}

bool Connection::is_dead() const { return connection_dead(handle_); }

std::expected<Statement, std::string> Connection::execute(std::string_view sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, handle_, &stmt);
  if (!succeeded(rc)) return std::unexpected(failure_text("SQLAllocHandle", SQL_HANDLE_DBC, handle_));
  std::u16string text = utf8_to_utf16(sql);
  if (!length_fits<SQLINTEGER>(text.size())) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return std::unexpected(std::string(kStatementTooLong));
  }
  rc = SQLExecDirectW(stmt, wide(text), static_cast<SQLINTEGER>(text.size()));
  if (rc == SQL_NO_DATA) return Statement(stmt, handle_, socket_, false, freetds_);
  if (succeeded(rc)) return Statement(stmt, handle_, socket_, true, freetds_);
  std::string failure = failure_text("SQLExecDirect", SQL_HANDLE_STMT, stmt);
  Statement failed(stmt, handle_, socket_, false, freetds_);
  if (!ends_batch(rc, handle_, SQL_HANDLE_STMT, stmt)) (void)failed.drain_results();  // let the rest of the batch run
  return std::unexpected(std::move(failure));
}

}  // namespace lumra::odbc
