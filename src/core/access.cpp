#include "core/access.hpp"

#include <algorithm>
#include <utility>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "core/name_forms.hpp"
#include "core/sql_text.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

// The login inside a plain statement's literal.
std::string quoted_once(std::string_view login) { return sql_doubled(login); }
// The login inside a literal that is itself inside the literal given to EXEC.
std::string quoted_twice(std::string_view login) { return sql_doubled(sql_doubled(login)); }

constexpr std::string_view kConnectContext = "Připojení: ";

// Whether a statement's failure says the connection broke rather than that
// the server refused the statement: the runner's "lost" by SQLSTATE, or the
// forms FreeTDS gives a closed or reset connection before it calls it dead.
bool connection_lost(std::string_view failure) {
  if (classify_error("", failure).stage == ErrorStage::Lost) return true;
  auto native = parse_native_error(failure);
  if (native && *native == 20017) return true;  // "Unexpected EOF from the server"
  return failure.find("State: HY000, Native error: 0,") != std::string_view::npos;
}

// A failure of query_rows on `connection_string`, told apart (see LookupFailure).
LookupFailure lookup_failure(std::string failure, std::string_view connection_string) {
  LookupFailure out;
  if (failure.starts_with(kConnectContext)) {
    // The runner leaves out the connection summary that query_rows adds.
    std::string summary = " " + connection_summary(connection_string);
    out.connection = failure.ends_with(summary) ? failure.substr(0, failure.size() - summary.size()) : failure;
  } else if (connection_lost(failure)) {
    auto context_end = failure.find(": ");
    out.connection = std::string(kConnectContext) +
                     (context_end == std::string::npos ? failure : failure.substr(context_end + 2));
  }
  out.text = std::move(failure);
  return out;
}

std::expected<std::vector<std::string>, LookupFailure> rows_of(const Config& config, const std::string& sql) {
  auto connection = session_connection_string(config);
  // The runner answers a connection string it cannot build with this text.
  if (!connection) return std::unexpected(LookupFailure{connection.error(), connection.error()});
  auto rows = query_rows(*connection, sql);
  if (!rows) return std::unexpected(lookup_failure(std::move(rows.error()), *connection));
  return std::move(*rows);
}

// Invalid column name (207) or invalid object name (208): the program's
// tables are not there (or not yet at this schema version).
bool is_missing_object(const LookupFailure& failure) {
  if (failure.connection) return false;
  auto number = parse_native_error(failure.text);
  return number && (*number == 207 || *number == 208);
}

bool is_rights_schema(const std::optional<std::string>& schema) {
  return schema && (iequals_ascii(*schema, "sys") || iequals_ascii(*schema, "INFORMATION_SCHEMA"));
}

bool is_plain_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The suffix of the view the server makes of a ledger table's versions when
// the table's owner names none («TabZamDan_Ledger»). The table's history
// under the server's own name is no table of anybody's (the read guard
// refuses it whatever the rights).
constexpr std::string_view kLedgerViewSuffix = "_Ledger";

// Whether `name` equals the exact pattern, as a case-insensitive collation
// compares them: a case-insensitive collation takes TABČÍSELNÍK for
// TabČíselník, so case outside ASCII must not hide a table from its pattern.
bool equals_pattern(std::string_view name, std::string_view pattern) {
  if (iequals_ascii(name, pattern)) return true;
  if (is_plain_ascii(name) && is_plain_ascii(pattern)) return false;
  return to_lower_full(name) == to_lower_full(pattern);
}

// The table whose generated ledger view `name` is, or empty.
std::string_view ledger_view_table(std::string_view name) {
  if (name.size() <= kLedgerViewSuffix.size()) return {};
  std::string_view suffix = name.substr(name.size() - kLedgerViewSuffix.size());
  return iequals_ascii(suffix, kLedgerViewSuffix) ? name.substr(0, name.size() - suffix.size()) : std::string_view();
}

// The deny patterns as written (trimmed), against one form of a name. A
// pattern that names one table also names the view of its versions: that
// view returns every version of every row the table ever held.
bool matches_as_written(std::string_view name, const std::vector<std::string>& patterns) {
  std::optional<std::string> lower_name;  // computed once, only when a pattern needs it
  const std::string_view ledger_table = ledger_view_table(name);
  for (const auto& raw : patterns) {
    std::string pattern = trim_ws(raw);
    if (!pattern.empty() && pattern.back() == '*') {
      pattern.pop_back();
      if (!lower_name) lower_name = to_lower_full(name);
      if (lower_name->starts_with(to_lower_full(pattern))) return true;
    } else if (equals_pattern(name, pattern) || (!ledger_table.empty() && equals_pattern(ledger_table, pattern))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string active_user_sql(std::string_view login) {
  return "IF OBJECT_ID('dbo.Tabx_Lumra_Users', 'U') IS NULL SELECT 0 ELSE EXEC(N'SELECT COUNT(*) FROM "
         "dbo.Tabx_Lumra_Users WHERE LoginName = N''" +
         quoted_twice(login) + "'' AND IsActive = 1')";
}

std::string denied_tables_sql(std::string_view login) {
  return "SELECT TableName FROM dbo.Tabx_Lumra_Deny WHERE LoginName = N'" + quoted_once(login) +
         "' OR LoginName = '*'";
}

std::string access_mode_sql(std::string_view login) {
  return "IF COL_LENGTH('dbo.Tabx_Lumra_Users', 'AccessMode') IS NOT NULL EXEC(N'SELECT AccessMode FROM "
         "dbo.Tabx_Lumra_Users WHERE LoginName = N''" +
         quoted_twice(login) + "''')";
}

std::string allowed_tables_sql(std::string_view login) {
  const std::string l = quoted_once(login);
  // Deny patterns are trimmed on the server as the client trims them, so that
  // a pattern stored with blanks still withholds its tables here, and each
  // withholds the generated ledger view of what it names, as on the client.
  return "SELECT x.TableName FROM ( SELECT DISTINCT pt.TableName FROM dbo.Tabx_Lumra_ProfileTables pt "
         "JOIN dbo.Tabx_Lumra_UserProfiles up ON up.IDProfile = pt.IDProfile "
         "JOIN dbo.Tabx_Lumra_Profiles p ON p.ID = pt.IDProfile WHERE up.LoginName = N'" +
         l +
         "' AND p.Typ = 'povolene' ) x WHERE NOT EXISTS ( SELECT 1 FROM dbo.Tabx_Lumra_ProfileTables zt "
         "JOIN dbo.Tabx_Lumra_UserProfiles zu ON zu.IDProfile = zt.IDProfile "
         "JOIN dbo.Tabx_Lumra_Profiles zp ON zp.ID = zt.IDProfile WHERE zu.LoginName = N'" +
         l +
         "' AND zp.Typ = 'zakazane' AND zt.TableName = x.TableName ) AND NOT EXISTS ( SELECT 1 FROM "
         "dbo.Tabx_Lumra_Deny d WHERE (d.LoginName = N'" +
         l +
         "' OR d.LoginName = '*') AND (x.TableName LIKE REPLACE(LTRIM(RTRIM(d.TableName)), '*', '%') OR "
         "x.TableName LIKE REPLACE(LTRIM(RTRIM(d.TableName)), '*', '%') + '[_]Ledger') ) ORDER BY x.TableName";
}

bool is_active_user(const Config& config, std::string_view login) {
  return is_active_user_checked(config, login).value_or(false);
}

std::expected<bool, LookupFailure> is_active_user_checked(const Config& config, std::string_view login) {
  auto rows = rows_of(config, active_user_sql(login));
  if (!rows) {
    if (rows.error().connection) return std::unexpected(std::move(rows.error()));
    return false;
  }
  if (rows->empty()) return false;
  auto count = parse_i32(trim_ws((*rows)[0]));
  return count && *count > 0;
}

std::expected<std::vector<std::string>, LookupFailure> denied_tables_checked(const Config& config,
                                                                             std::string_view login) {
  auto rows = rows_of(config, denied_tables_sql(login));
  if (rows) return std::move(*rows);
  if (is_missing_object(rows.error())) return std::vector<std::string>{};
  return std::unexpected(std::move(rows.error()));
}

std::vector<std::string> denied_tables(const Config& config, std::string_view login) {
  auto rows = rows_of(config, denied_tables_sql(login));
  return rows ? std::move(*rows) : std::vector<std::string>{};
}

namespace {

// The allow-list; `lost_list_fails`: a list query that lost its connection is
// a failure rather than the empty list (for the checked road, which must not
// call an unreachable server a missing right).
std::expected<AllowedTables, LookupFailure> read_allowed_tables(const Config& config, std::string_view login,
                                                                bool lost_list_fails) {
  auto mode = rows_of(config, access_mode_sql(login));
  if (!mode) {
    if (is_missing_object(mode.error())) return AllowedTables{};
    return std::unexpected(std::move(mode.error()));
  }
  if (mode->empty() || trim_ws(mode->front()) != "vyber") return AllowedTables{};
  // A failed allow-list query leaves the empty list: every "tab" table refused.
  auto tables = rows_of(config, allowed_tables_sql(login));
  if (!tables && lost_list_fails && tables.error().connection) return std::unexpected(std::move(tables.error()));
  return AllowedTables{tables ? std::move(*tables) : std::vector<std::string>{}};
}

}  // namespace

std::expected<AllowedTables, LookupFailure> allowed_tables_checked(const Config& config, std::string_view login) {
  return read_allowed_tables(config, login, true);
}

AllowedTables allowed_tables(const Config& config, std::string_view login) {
  auto answer = read_allowed_tables(config, login, false);
  return answer ? std::move(*answer) : AllowedTables{};
}

TableAccess table_access(Config config, std::string login) {
  if (auto allowed = allowed_tables(config, login)) return {TableAccess::Vyber{std::move(*allowed)}};
  return {TableAccess::Vse{denied_tables(config, login)}};
}

std::expected<TableAccess, LookupFailure> table_access_checked(Config config, std::string login) {
  auto allowed = allowed_tables_checked(config, login);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  if (*allowed) return TableAccess{TableAccess::Vyber{std::move(**allowed)}};
  auto denied = denied_tables_checked(config, login);
  if (!denied) return std::unexpected(std::move(denied.error()));
  return TableAccess{TableAccess::Vse{std::move(*denied)}};
}

bool is_active_user_task(Config config, std::string login) { return is_active_user(config, login); }

bool matches_table_pattern(std::string_view name, const std::vector<std::string>& patterns) {
  // Every form the server may compare the name as; folding widens only the
  // name, never a pattern.
  for (const std::string& form : name_forms(name).forms) {
    if (matches_as_written(form, patterns)) return true;
  }
  return false;
}

bool table_refused(const TableAccess& access, const TableRef& table) {
  if (is_rights_schema(table.schema)) return false;
  if (const auto* vse = std::get_if<TableAccess::Vse>(&access.rights))
    return matches_table_pattern(table.name, vse->patterns);
  const auto& allowed = std::get<TableAccess::Vyber>(access.rights).tables;
  const NameForms forms = name_forms(table.name);
  bool governed = std::any_of(forms.forms.begin(), forms.forms.end(),
                              [](const std::string& form) { return to_lower_full(form).starts_with("tab"); });
  if (!governed) return false;
  for (const auto& entry : allowed)
    if (iequals_ascii(trim_ws(entry), table.name)) return false;
  return true;
}

}  // namespace lumra
