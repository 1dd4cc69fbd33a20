/*
 * Chooses the process's SQL Server ODBC driver, builds connection strings from settings or
 * administrator records, and runs SQL through one-shot connections. The driver is picked from the
 * driver manager's list on first use and cached behind a mutex and an atomic flag. Every value is
 * checked and, where needed, braced by quote_connection_value before it goes into a string. The
 * query helpers go from open_connection to execute, then fetch and read, and end with
 * drain_results. They turn each failure into text that carries a context word, and connect
 * failures also carry a summary from which credentials are stripped.
 */
#include "core/database.hpp"

#include <atomic>
#include <mutex>

#include "core/odbc.hpp"
#include "core/sql_login.hpp"
#include "base/text.hpp"
#include "platform/paths.hpp"

namespace lumra {

namespace {

// The mutex guards the first choice only; after that, readers take the fast path through
// g_driver_chosen without locking.
std::mutex g_driver_mutex;
std::optional<SqlServerDriver> g_driver;  // written once under the mutex
std::atomic<bool> g_driver_chosen{false};

bool is_freetds(const odbc::DriverListing& listing) {
  return odbc::is_freetds_library(listing.library) || ascii_lower(listing.name).find("freetds") != std::string::npos;
}

// An explicit ASCII test, so the result does not depend on the locale or on the sign of char.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::expected<void, std::string> append_piece(std::string& out, std::string_view key, std::string_view value) {
  auto quoted = quote_connection_value(key, value);
  if (!quoted) return std::unexpected(quoted.error());
  out += key;
  out += '=';
  out += *quoted;
  out += ';';
  return {};
}

std::string nul_refusal(std::string_view key) {
  return "Připojení: hodnota " + std::string(key) + " obsahuje znak NUL";
}

std::string brace_refusal(std::string_view key) {
  return "Připojení: hodnota " + std::string(key) +
         " obsahuje znak } a zároveň středník, úvodní { nebo mezeru na začátku či konci; "
         "takovou hodnotu nelze ovladači bezpečně předat";
}

// The port after a server's first comma: drivers read it with atoi (FreeTDS
// then keeps its low 16 bits), so "1433x" or 1433 + 65536 would reach port
// 1433. Only plain digits naming 1 to 65535 (blanks around them aside) pass.
std::expected<void, std::string> check_server_port(std::string_view server) {
  auto comma = server.find(',');
  if (comma == std::string_view::npos) return {};
  std::string_view port = trim_ws_view(server.substr(comma + 1));
  // Digits are summed only while every character so far is a digit, and five digits fit easily.
  // "h,1433" and "h, 1433 " pass, while "h,0", "h,70000", "h,123456" and "h,1433,5" are refused. A
  // server without a comma is not checked.
  unsigned long number = 0;
  bool plain = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') plain = false;
    if (plain) number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (plain && number >= 1 && number <= 65535) return {};
  return std::unexpected(std::string("Připojení: hodnota Server má za čárkou port, který není celé číslo od 1 do 65535"));
}

// SQL Server allows no backslash in a SQL login's name; FreeTDS takes
// DOMAIN\user for a Windows (NTLM) login and sends neither the name nor the
// password as typed.
std::expected<void, std::string> check_sql_login_name(std::string_view login) {
  if (login.find('\\') == std::string_view::npos) return {};
  return std::unexpected(std::string("Připojení: hodnota Uid obsahuje zpětné lomítko; přihlašovací jméno SQL Serveru ho "
                                     "obsahovat nemůže (jméno ve tvaru DOMÉNA\\uživatel je účet Windows)"));
}

std::string decode(const odbc::WideValue& value) { return utf16_to_utf8(value.view()); }

// Splits at ';' outside a braced value. A brace opens a value only where the
// value begins (after the key's '=' and any blanks); inside it "}}" is a brace.
std::vector<std::string_view> split_pieces(std::string_view s) {
  // For example, "Pwd={a;b};Server=x;" gives "Pwd={a;b}" and "Server=x"; a trailing ';' adds no
  // empty piece.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  bool seen_equals = false;
  bool at_value_start = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ';') {
      pieces.push_back(s.substr(start, i - start));
      start = ++i;
      seen_equals = false;
      at_value_start = false;
      continue;
    }
    // Only the first '=' of a piece starts its value, so "Pwd=a={b;c" is cut at the ';', because
    // its '{' does not stand at the value's start.
    if (!seen_equals && c == '=') {
      seen_equals = true;
      at_value_start = true;
      ++i;
      continue;
    }
    if (at_value_start && is_ascii_space(c)) {
      ++i;
      continue;
    }
    if (at_value_start && c == '{') {
      ++i;
      // An unclosed brace takes everything up to the end of the string into the current piece.
      while (i < s.size()) {
        if (s[i] == '}') {
          if (i + 1 < s.size() && s[i + 1] == '}') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      at_value_start = false;
      continue;
    }
    at_value_start = false;
    ++i;
  }
  if (start < s.size()) pieces.push_back(s.substr(start));
  return pieces;
}

}  // namespace

SqlServerDriver choose_sql_server_driver(const std::vector<odbc::DriverListing>& installed) {
  // The outer loop runs over kSqlServerDrivers, so the list's order decides among registered
  // drivers, not the order in which they were registered.
  for (std::string_view candidate : kSqlServerDrivers) {
    for (const auto& listing : installed) {
      if (listing.name == candidate) return SqlServerDriver{listing.name, is_freetds(listing), true};
    }
  }
  for (const auto& listing : installed) {
    if (is_freetds(listing)) return SqlServerDriver{listing.name, true, true};
  }
  return SqlServerDriver{"SQL Server", false, false};
}

const SqlServerDriver& sql_server_driver() {
  // The acquire load pairs with the release store below, so a thread that sees true also sees the
  // written g_driver.
  if (g_driver_chosen.load(std::memory_order_acquire)) return *g_driver;
  std::lock_guard lock(g_driver_mutex);
  if (!g_driver) {
    // If the listing throws, the flag stays false and the next call lists the drivers again.
    g_driver = choose_sql_server_driver(odbc::installed_drivers());  // may throw: the cell stays empty
    g_driver_chosen.store(true, std::memory_order_release);
  }
  return *g_driver;
}

std::string odbc_driver() { return sql_server_driver().name; }

std::string missing_driver_hint() {
  return "Na tomto počítači není nainstalovaný žádný ovladač ODBC pro SQL Server; nainstalujte balíček " +
         std::string(kSqlServerDriverPackage) + " (FreeTDS) nebo ovladač ODBC Driver 18 for SQL Server.";
}

std::expected<odbc::Connection, std::string> open_connection(std::string_view connection_string,
                                                             std::chrono::seconds login_timeout) {
  auto conn = odbc::Connection::open(connection_string, login_timeout);
  // Asking for the driver here lists the drivers on the first call; the hint is added only on
  // failure.
  if (!conn && !sql_server_driver().found) return std::unexpected(conn.error() + "\n" + missing_driver_hint());
  return conn;
}

std::expected<std::string, std::string> quote_connection_value(std::string_view key, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return std::unexpected(nul_refusal(key));
  }
  if (auto fits = odbc::connection_value_fits(key, value); !fits) return std::unexpected(fits.error());
  // For example, "a;b" becomes "{a;b}" and " x" becomes "{ x}", "a}b" stays as it is, and "a};b"
  // is refused.
  bool braces = value.find(';') != std::string_view::npos || value.starts_with('{') ||
                (!value.empty() && (is_ascii_space(value.front()) || is_ascii_space(value.back())));
  if (!braces) return std::string(value);
  // Drivers disagree on "}}" inside braces (FreeTDS ends the value at the
  // first '}' and reads the rest as further keys), so no form of such a value
  // is safe under every driver this program may load.
  if (value.find('}') != std::string_view::npos) return std::unexpected(brace_refusal(key));
  return "{" + std::string(value) + "}";
}

std::expected<std::string, std::string> build_connection_string(const SqlServerDriver& driver, std::string_view server,
                                                                std::string_view database,
                                                                const std::optional<SqlCredentials>& sql_login) {
  // Always braced: driver names hold blanks.
  if (driver.name.find('\0') != std::string::npos) return std::unexpected(nul_refusal("Driver"));
  if (driver.name.find('}') != std::string::npos) return std::unexpected(brace_refusal("Driver"));
  std::string out = "Driver={";
  out += driver.name;
  out += "};";
  // Every check runs before its piece is appended, and any refusal ends the build with only the
  // error, never a partial string.
  if (auto r = check_server_port(server); !r) return std::unexpected(r.error());
  if (auto r = append_piece(out, "Server", server); !r) return std::unexpected(r.error());
  if (auto r = append_piece(out, "Database", database); !r) return std::unexpected(r.error());
  if (sql_login) {
    if (auto r = check_sql_login_name(sql_login->login); !r) return std::unexpected(r.error());
    if (auto r = append_piece(out, "Uid", sql_login->login); !r) return std::unexpected(r.error());
    if (auto r = append_piece(out, "Pwd", sql_login->password); !r) return std::unexpected(r.error());
  } else {
    out += "Trusted_Connection=yes;";
  }
  out += "TrustServerCertificate=yes;AutoTranslate=no;";
  // Appended after Server and the login pieces, so that the pinned protocol and character set come
  // last in the string.
  if (driver.freetds) {
    out += "TDS_Version=";
    out += kFreeTdsVersion;
    out += ";ClientCharset=";
    out += kFreeTdsClientCharset;
    out += ';';
  }
  return out;
}

std::expected<std::string, std::string> session_connection_string(const Config& config) {
  // The comparison is exact, so any other text, such as "Windows", gets the SQL form.
  if (config.auth == "windows") return build_connection_string(sql_server_driver(), config.server, config.database, std::nullopt);
  SqlCredentials login = resolve_sql_credentials(config);
  return build_connection_string(sql_server_driver(), config.server, config.database, login);
}

std::expected<std::string, std::string> admin_connection_string_for_server(const Pripojeni& conn, std::string_view server) {
  if (conn.win_auth) return build_connection_string(sql_server_driver(), server, conn.database, std::nullopt);
  return build_connection_string(sql_server_driver(), server, conn.database, SqlCredentials{conn.db_user, conn.db_pass});
}

std::expected<std::string, std::string> admin_connection_string(const Pripojeni& conn,
                                                                const std::filesystem::path& exe_folder) {
  // With no server configured, the empty server still passes the port check and yields a string
  // with an empty Server value.
  return admin_connection_string_for_server(conn, sqlserver_setting(exe_folder, "server").value_or(""));
}

std::expected<std::string, std::string> admin_connection_string(const Pripojeni& conn) {
  return admin_connection_string(conn, platform::exe_folder());
}

std::string connection_summary(std::string_view connection_string) {
  std::string out = "[";
  bool first = true;
  // "Driver={X};Server=s;Database=d;Uid=u;Pwd={p;q};" gives "[Driver={X};Server=s;Database=d]".
  for (std::string_view piece : split_pieces(connection_string)) {
    std::string_view trimmed = trim_ws_view(piece);
    auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii_lower(trim_ws_view(trimmed.substr(0, eq)));
    if (key != "driver" && key != "server" && key != "database") continue;
    if (!first) out += ';';
    out += trimmed;
    first = false;
  }
  out += ']';
  return out;
}

std::expected<std::vector<std::string>, std::string> query_rows(std::string_view connection_string,
                                                                std::string_view sql) {
  auto conn = open_connection(connection_string, odbc::kLoginTimeout);
  if (!conn) return std::unexpected("Připojení: " + conn.error() + " " + connection_summary(connection_string));
  auto stmt = conn->execute(sql);
  if (!stmt) return std::unexpected("SQL: " + stmt.error());
  auto columns = stmt->column_count();
  if (!columns) return std::unexpected("SQL: " + columns.error());
  std::vector<std::string> rows;
  // A statement that returns no result set skips fetching and yields an empty list.
  if (*columns > 0) {
    // One buffer is reused for every row; decode copies its text out each time.
    odbc::WideValue value;
    for (;;) {
      auto row = stmt->fetch();
      if (!row) return std::unexpected("next: " + row.error());
      if (!*row) break;
      if (auto r = stmt->read(1, value); !r) return std::unexpected("read: " + r.error());
      rows.push_back(decode(value));
    }
  }
  // Reading the remaining results is what brings out errors raised by later statements of the
  // batch.
  if (auto r = stmt->drain_results(); !r) return std::unexpected("SQL: " + r.error());
  return rows;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> query_pairs(
    std::string_view connection_string, std::string_view sql) {
  auto conn = open_connection(connection_string, odbc::kLoginTimeout);
  // This connect failure text, unlike the one in query_rows, carries no connection summary.
  if (!conn) return std::unexpected("Připojení: " + conn.error());
  auto stmt = conn->execute(sql);
  if (!stmt) return std::unexpected("SQL: " + stmt.error());
  auto columns = stmt->column_count();
  if (!columns) return std::unexpected("SQL: " + columns.error());
  std::vector<std::pair<std::string, std::string>> rows;
  if (*columns > 0) {
    odbc::WideValue value;
    for (;;) {
      auto row = stmt->fetch();
      if (!row) return std::unexpected("next: " + row.error());
      if (!*row) break;
      std::pair<std::string, std::string> pair;
      if (auto r = stmt->read(1, value); !r) return std::unexpected("read: " + r.error());
      pair.first = decode(value);
      // A result with a single column leaves second empty instead of reading column 2.
      if (*columns >= 2) {
        if (auto r = stmt->read(2, value); !r) return std::unexpected("read: " + r.error());
        pair.second = decode(value);
      }
      rows.push_back(std::move(pair));
    }
  }
  if (auto r = stmt->drain_results(); !r) return std::unexpected("SQL: " + r.error());
  return rows;
}

std::expected<void, std::string> execute_sql(std::string_view connection_string, std::string_view sql) {
  auto conn = open_connection(connection_string, odbc::kLoginTimeout);
  if (!conn) return std::unexpected("Připojení: " + conn.error() + " " + connection_summary(connection_string));
  auto stmt = conn->execute(sql);
  if (!stmt) return std::unexpected("SQL: " + stmt.error());
  if (auto r = stmt->drain_results(); !r) return std::unexpected("SQL: " + r.error());
  return {};
}

std::string batch_inserts(std::string_view head, const std::vector<std::string>& rows) {
  std::string out;
  // For 1901 rows this gives three statements of 900, 900 and 101 rows, separated by LF.
  for (std::size_t start = 0; start < rows.size(); start += kRowsPerInsert) {
    if (start > 0) out += '\n';
    out += head;
    out += ' ';
    std::size_t end = std::min(rows.size(), start + kRowsPerInsert);
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) out += ", ";
      out += rows[i];
    }
    out += ';';
  }
  return out;
}

std::vector<std::string> split_fields(std::string_view row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // There is always at least one field: "" gives {""}, and "a\x1fb\x1f" gives "a", "b" and "".
  for (;;) {
    auto pos = row.find('\x1f', start);
    if (pos == std::string_view::npos) {
      fields.emplace_back(row.substr(start));
      return fields;
    }
    fields.emplace_back(row.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace lumra
