// Every database operation goes through here: the SQL Server driver choice, the
// two connection-string forms and three helpers that each open a fresh
// connection, run one statement text and close everything again. Callers build
// their SQL as text (literals quoted, quotes doubled; no parameters).
//
// Failure texts are a context word, ": " and the ODBC layer's failure text
// (see core/odbc.hpp), which carries "State: ", the SQLSTATE, ", Native error: "
// and SQL Server's error number:
//   connect   query_rows / execute_sql: "Připojení: {e} {summary}", query_pairs: "Připojení: {e}"
//             ({e} ends with missing_driver_hint() when no SQL Server driver is registered)
//   execute   "SQL: {e}"        (also the first error of a later statement of the batch)
//   fetch     "next: {e}"
//   read      "read: {e}" (a value the driver cannot deliver whole fails the query)
// where {summary} is connection_summary() of the string used: credentials never
// appear in an error text.
//
// All helpers block their thread. They throw odbc::EnvironmentUnavailable only
// when the process-wide ODBC environment cannot be created (see core/odbc.hpp).
#pragma once
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "core/config.hpp"

namespace lumra {

namespace odbc {
struct DriverListing;
class Connection;
}

// Microsoft's SQL Server drivers, best first; "SQL Server" is also the
// fallback when no SQL Server driver is registered at all.
inline constexpr std::array<std::string_view, 5> kSqlServerDrivers = {
    "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "SQL Server Native Client 11.0",
    "SQL Server Native Client 10.0", "SQL Server"};

// What FreeTDS is told in every connection string, so that no system or user
// freetds.conf decides them: "auto" tries one protocol after another and then
// no login time-out holds, and the client character set decides how text
// outside ASCII crosses.
inline constexpr std::string_view kFreeTdsVersion = "7.4";
inline constexpr std::string_view kFreeTdsClientCharset = "UTF-8";

// The package a Debian machine gets a SQL Server driver from.
inline constexpr std::string_view kSqlServerDriverPackage = "tdsodbc";

// The SQL Server driver of this process.
struct SqlServerDriver {
  std::string name;      // as registered with the driver manager
  bool freetds = false;  // FreeTDS: the connection string pins protocol and character set
  bool found = true;     // false: nothing is registered and `name` is the fallback "SQL Server"
};

// The choice among the registered drivers: the first of kSqlServerDrivers that
// is registered under exactly that name; otherwise the first registration of
// FreeTDS (a library named libtdsodbc*, or a name containing "FreeTDS" in any
// case), under the name it was registered with; otherwise "SQL Server" with
// `found` false. A chosen driver whose library is FreeTDS's is marked so,
// whatever its name.
SqlServerDriver choose_sql_server_driver(const std::vector<odbc::DriverListing>& installed);

// The driver of this process: chosen once from the driver manager's list and
// kept for the rest of the run.
const SqlServerDriver& sql_server_driver();
std::string odbc_driver();  // sql_server_driver().name

// The sentence a connection failure ends with when no SQL Server driver is
// registered: says so and names the package that brings one.
std::string missing_driver_hint();

// odbc::Connection::open, whose failure text ends with missing_driver_hint()
// on a new line when no SQL Server driver is registered. Every connection of
// the program is opened here.
std::expected<odbc::Connection, std::string> open_connection(std::string_view connection_string,
                                                             std::chrono::seconds login_timeout);

// One connection-string value as written after "Key=". A value that contains
// ';', begins with '{' or has leading or trailing white space is written
// {value}; any other value stays byte-identical (a '}' alone does not call for
// braces). Refused, naming the key and never the value:
//   a NUL: "Připojení: hodnota {key} obsahuje znak NUL";
//   a '}' in a value that needs braces (drivers disagree on where such a value
//   ends, so it could set further keys): "Připojení: hodnota {key} obsahuje
//   znak } a zároveň středník, úvodní { nebo mezeru na začátku či konci;
//   takovou hodnotu nelze ovladači bezpečně předat".
std::expected<std::string, std::string> quote_connection_value(std::string_view key, std::string_view value);

// The two forms, pieces in this order:
//   Windows (no login): Driver={d};Server=s;Database=b;Trusted_Connection=yes;TrustServerCertificate=yes;AutoTranslate=no;
//   SQL:                Driver={d};Server=s;Database=b;Uid=u;Pwd=p;TrustServerCertificate=yes;AutoTranslate=no;
// and with FreeTDS both end in "TDS_Version=7.4;ClientCharset=UTF-8;" (after
// Server, so that they win over what a freetds.conf section of that name says).
// Values go through quote_connection_value; the driver name is always braced
// and refused (key "Driver") when it holds a '}'. Refused as well, naming the
// key only:
//   a server whose text after its first ',' is not a port of plain digits
//   from 1 to 65535 (blanks around it aside):
//     "Připojení: hodnota Server má za čárkou port, který není celé číslo od 1 do 65535";
//   a SQL login holding a backslash (no SQL Server login can; a driver may
//   take DOMAIN\user for a Windows login): "Připojení: hodnota Uid obsahuje
//   zpětné lomítko; přihlašovací jméno SQL Serveru ho obsahovat nemůže (jméno
//   ve tvaru DOMÉNA\uživatel je účet Windows)".
std::expected<std::string, std::string> build_connection_string(const SqlServerDriver& driver, std::string_view server,
                                                                std::string_view database,
                                                                const std::optional<SqlCredentials>& sql_login);

// The session's connection: the Windows form when config.auth is exactly
// "windows", else the SQL form with the pair resolve_sql_credentials() answers
// (which may probe the server once per run). Server and database as they stand.
std::expected<std::string, std::string> session_connection_string(const Config& config);

// An administrator's connection to `server`: the Windows form when win_auth,
// else the SQL form with db_user / db_pass; the Pripojeni's database.
std::expected<std::string, std::string> admin_connection_string_for_server(const Pripojeni& conn, std::string_view server);
// The same with the server that the settings files name (sqlserver_setting
// "server": Tramor.INI, then Lumra.ini), the empty text when none does.
std::expected<std::string, std::string> admin_connection_string(const Pripojeni& conn,
                                                                const std::filesystem::path& exe_folder);
std::expected<std::string, std::string> admin_connection_string(const Pripojeni& conn);  // the program's exe folder

// "[" + the trimmed Driver, Server and Database pieces (keys without case) in
// their order, joined by ";" + "]". Splits only at ';' outside a braced value,
// so nothing of a password ever shows; "[]" when there is no such piece.
std::string connection_summary(std::string_view connection_string);

// Column 1 of every row as text (NULL: empty text); the empty list when the
// first result has no result set. Every later result of the batch is read and
// its first error reported; rows come only from the first result.
std::expected<std::vector<std::string>, std::string> query_rows(std::string_view connection_string,
                                                                std::string_view sql);

// Columns 1 and 2 of every row (NULL, or a column 2 the result lacks: the
// empty text); an unreadable value fails the query.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> query_pairs(
    std::string_view connection_string, std::string_view sql);

// Runs the text, reading no rows; every result of the batch is gone through and
// its first error reported.
std::expected<void, std::string> execute_sql(std::string_view connection_string, std::string_view sql);

// Statements of at most 900 rows each: head, " ", rows joined by ", ", ";";
// joined by LF (none after the last). No rows: the empty text.
std::string batch_inserts(std::string_view head, const std::vector<std::string>& rows);
inline constexpr std::size_t kRowsPerInsert = 900;

// Splits a list row that the query joined with CHAR(31) (U+001F).
std::vector<std::string> split_fields(std::string_view row);

}  // namespace lumra
