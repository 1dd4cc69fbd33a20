// Users, access modes and the audit list, managed with the administrator's
// credentials that the page passes in (no other guard: SQL Server's
// permissions decide).
//
// SQL is built as text. Every value the program inserts is written as an
// N'...' literal with its single quotes doubled (twice where the literal
// stands inside a text given to EXEC), so text outside the database's code
// page survives. Writes go as one batch inside transaction_batch(): with
// XACT_ABORT on, any failing statement rolls the whole batch back, and
// execute_sql reports the error of a later statement too.
//
// Nothing here logs: logins, credentials and audit texts stay off the log.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/records.hpp"
#include "core/sql_text.hpp"

namespace lumra {

// "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n" + body + "\nCOMMIT TRANSACTION;"
// (no line feed after it). An empty body still gives the wrapper.
std::string transaction_batch(std::string_view body);

// The answer of settings_get_access.
struct UserAccess {
  std::string mode;                    // stored AccessMode trimmed; "vse" when none
  std::vector<std::int32_t> profiles;  // in the server's order
  nlohmann::ordered_json to_json() const;  // {"mode":…,"profiles":[…]}
};

// One entry of the audit list, all fields as the server gave them.
struct AccessAuditEntry {
  std::string kdy;   // DatumCas in style 120: "YYYY-MM-DD hh:mm:ss"
  std::string kdo;   // the operating-system user who made the change
  std::string koho;  // the login whose access changed
  std::string co;    // "režim {mode}, profilů {count}"
  nlohmann::ordered_json to_json() const;  // {"kdy":…,"kdo":…,"koho":…,"co":…}
};

// At most this many users per MERGE statement.
inline constexpr std::size_t kUsersPerMerge = 900;

// One MERGE per chunk of at most kUsersPerMerge users, in list order: a
// listed user with a row gets IsActive from the list; a listed user without a
// row is added (IsActive 1, mode "vyber") only when active. No users: none.
std::vector<std::string> merge_users_sql(const std::vector<UserState>& users);
// The statements joined by line feeds inside transaction_batch().
std::string save_users_batch(const std::vector<UserState>& users);

// The profile ids of a login; no result set (no rows) without the table
// Tabx_Lumra_UserProfiles. The mode is read with access_mode_sql
// (core/access.hpp), the same statement the table rights use.
std::string user_profiles_sql(std::string_view login);

// "vyber" when mode is exactly "vyber", else "vse".
std::string_view stored_access_mode(std::string_view mode);
// The whole batch of settings_save_access: the upsert of the user's row with
// the stored mode, the profile assignments rewritten (at most 900 rows per
// INSERT, ids in the given order) and one audit row by `author`, all in
// transaction_batch().
std::string save_access_batch(std::string_view login, std::string_view mode, const std::vector<std::int32_t>& profiles,
                              std::string_view author);

// The newest 200 audit rows, fields joined by CHAR(31); no rows without the table.
inline constexpr std::string_view kAuditListSql =
    "IF OBJECT_ID('dbo.Tabx_Lumra_AccessAudit', 'U') IS NOT NULL EXEC('SELECT TOP 200 CONVERT(nvarchar(19), "
    "DatumCas, 120) + CHAR(31) + ISNULL(Kdo, '''') + CHAR(31) + ISNULL(Koho, '''') + CHAR(31) + ISNULL(Co, '''') "
    "FROM dbo.Tabx_Lumra_AccessAudit ORDER BY DatumCas DESC')";

// Each row trimmed and read as a signed 32-bit decimal; rows that do not read
// are dropped, the order kept.
std::vector<std::int32_t> parse_id_rows(const std::vector<std::string>& rows);
// The first four CHAR(31)-separated fields, untrimmed; nothing when fewer.
std::optional<AccessAuditEntry> parse_audit_row(std::string_view row);

// The blocking bodies. Each opens its own connections with the administrator's
// connection string (settings files of exe_folder name the server); errors are
// the texts of query_rows / execute_sql, unchanged.
std::expected<void, std::string> write_users(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                             const std::vector<UserState>& users);
std::expected<UserAccess, std::string> read_access(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                                   std::string_view login);
// `author` is written as the audit row's Kdo (the commands pass the process's
// user name).
std::expected<void, std::string> write_access(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                              std::string_view login, std::string_view mode,
                                              const std::vector<std::int32_t>& profiles, std::string_view author);
std::expected<std::vector<AccessAuditEntry>, std::string> read_access_audit(const Pripojeni& conn,
                                                                           const std::filesystem::path& exe_folder);

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_save_users(const CommandEnv& env, const Pripojeni& conn, const std::vector<UserState>& users);
CommandResult settings_get_access(const CommandEnv& env, const Pripojeni& conn, const std::string& login);
CommandResult settings_save_access(const CommandEnv& env, const Pripojeni& conn, const std::string& login,
                                   const std::string& mode, const std::vector<std::int32_t>& profiles);
CommandResult settings_list_audit(const CommandEnv& env, const Pripojeni& conn);

}  // namespace lumra::cmd
