// The installation wizard: server lists and installation from the embedded script.
//
// The two list commands never fail: whatever cannot be read (wrong password,
// unreachable server, a database without the ERP's tables) is left out or read
// as empty. The installation runs the install script's batches one by one with
// the administrator's credentials, stops at the first failure with its text,
// and then runs every migration from version 0. Batch texts hold the password
// derived from the token: nothing here logs them.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/records.hpp"

namespace lumra {

// One database of the wizard's database list.
struct SetupDatabase {
  std::string name;      // as the list it came from writes it
  bool installed = false;
  std::string version;   // Tabx_Lumra_Config's Version, "?" when unreadable; empty when not installed
  std::int32_t schema = 0;

  // {"name":…,"installed":…,"version":…,"schema":…}
  nlohmann::ordered_json to_json_value() const;
  std::string to_json() const;  // compact
};

// One ERP user of the wizard's user list.
struct SetupUser {
  std::string login;
  std::string full_name;
  std::optional<bool> is_active;  // none: no row in Tabx_Lumra_Users
  bool sysadmin = false;

  // {"login":…,"full_name":…,"is_active":true|false|null,"sysadmin":…}
  nlohmann::ordered_json to_json_value() const;
  std::string to_json() const;  // compact
};

// The four system databases, never offered from the server's own list.
inline constexpr std::string_view kSystemDatabases[] = {"master", "model", "msdb", "tempdb"};

// The statements the wizard runs (fixed texts, nothing inserted).
inline constexpr std::string_view kSetupLoginsSql =
    "SELECT LoginName FROM dbo.TabUziv WHERE LoginName IS NOT NULL AND LoginName <> '' ORDER BY LoginName";
inline constexpr std::string_view kSetupFullNamesSql =
    "SELECT LoginName, ISNULL(FullName, '') FROM dbo.TabUserCfg WHERE LoginName IS NOT NULL";
inline constexpr std::string_view kSetupUserFlagsSql =
    "IF EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Users' AND schema_id = SCHEMA_ID('dbo')) "
    "SELECT LoginName, CAST(IsActive AS varchar(1)) FROM dbo.Tabx_Lumra_Users";
inline constexpr std::string_view kSetupSysadminSql =
    "SELECT LoginName, CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin', LoginName), 0) AS varchar(1)) FROM dbo.TabUziv "
    "WHERE LoginName IS NOT NULL AND LoginName <> ''";
inline constexpr std::string_view kSetupErpDatabasesSql =
    "SELECT SysJmeno FROM dbo.TabDBTramor WHERE SysJmeno IS NOT NULL AND SysJmeno <> '' ORDER BY SysJmeno";
inline constexpr std::string_view kSetupAccessibleDatabasesSql =
    "SELECT name FROM sys.databases WHERE HAS_DBACCESS(name) = 1";
inline constexpr std::string_view kInstallProbeSql =
    "IF OBJECT_ID('dbo.Tabx_Lumra_Config', 'U') IS NULL SELECT '' ELSE IF OBJECT_ID('dbo.Tabx_Lumra_Schema', 'U') "
    "IS NULL EXEC('SELECT ISNULL((SELECT TOP 1 Version FROM dbo.Tabx_Lumra_Config), ''?'') + CHAR(31) + ''0''') "
    "ELSE EXEC('SELECT ISNULL((SELECT TOP 1 Version FROM dbo.Tabx_Lumra_Config), ''?'') + CHAR(31) + "
    "CAST(ISNULL((SELECT MAX(Version) FROM dbo.Tabx_Lumra_Schema), 0) AS nvarchar(12))')";

// The logins whose flag, trimmed, is exactly "1".
std::vector<std::string> sysadmin_logins(const std::vector<std::pair<std::string, std::string>>& flags);

// Whether `login` is in `logins`, both sides trimmed and fully lower-cased.
bool contains_login(const std::vector<std::string>& logins, std::string_view login);

// The records of the user list, in the order of `logins`: the full name and
// the active flag of the first pair whose login has the same length and is
// equal without ASCII case (flag true exactly when its value trims to "1",
// none without a pair); sysadmin by contains_login.
std::vector<SetupUser> build_setup_users(const std::vector<std::string>& logins,
                                         const std::vector<std::pair<std::string, std::string>>& full_names,
                                         const std::vector<std::pair<std::string, std::string>>& user_flags,
                                         const std::vector<std::string>& sysadmins);

// True when a comes before b: active users first (false and none rank the
// same), then by the fully lower-cased login compared byte by byte.
bool setup_user_order(const SetupUser& a, const SetupUser& b);
// Stable sort by setup_user_order: equal users keep the server's order.
void sort_setup_users(std::vector<SetupUser>& users);

// The ERP's names, in its order and spelling, that also occur among the
// accessible names (same length, equal without ASCII case).
std::vector<std::string> keep_listed_databases(const std::vector<std::string>& erp_names,
                                               const std::vector<std::string>& accessible);
// The accessible names without the four system databases (exact comparison).
std::vector<std::string> skip_system_databases(const std::vector<std::string>& accessible);

// Reads the answer of the install probe: the first row trimmed (no row or a
// failure: empty), installed when not empty, then split at U+001F: the
// version is the first piece, the schema the second piece trimmed and read as
// a signed 32-bit number (0 when missing or unreadable).
SetupDatabase read_install_probe(std::string name,
                                 const std::expected<std::vector<std::string>, std::string>& answer);

// The bodies, blocking. The connection strings are the administrator's form
// (Windows authentication when win_auth, else db_user / db_pass) on `server`.
// read_setup_users writes the "[setup] …" note when the sysadmin flags cannot
// be read. read_setup_databases answers an empty list whatever fails, as the
// wizard expects, and says in one "[setup] …" note why: the databases the
// credentials may open cannot be read (no driver, wrong password, server out
// of reach — the connection failure's text, never a credential), or, when
// they can, the ERP's own list cannot (then the answer is the server's list).
std::vector<SetupUser> read_setup_users(const std::string& server, const std::string& systemdb,
                                        const std::string& db_user, const std::string& db_pass, bool win_auth,
                                        const std::string& database);
std::vector<SetupDatabase> read_setup_databases(const std::string& server, const std::string& systemdb,
                                                const std::string& db_user, const std::string& db_pass,
                                                bool win_auth,
                                                const std::expected<std::string, std::string>& master_connection);

// What the installation command hands to install_schema.
struct InstallRequest {
  std::string server;
  std::string db_user;
  std::string db_pass;
  std::string database;
  std::vector<UserState> users;
  std::string token;
  std::string login;         // derived from the token
  std::string password;      // derived from the token; never logged
  std::string runtime_auth;  // "windows" or "sql"
  bool win_auth = false;
};

// "windows" when the page's value is exactly "windows", else "sql".
std::string runtime_auth_for(std::string_view requested);

// Fills and splits the install script (placeholders filled after splitting,
// in one pass) into the batches to send, for the OS user name `username`.
std::vector<std::string> install_batches(std::string_view script, const InstallRequest& request,
                                         const std::string& username);

// Runs every batch of the embedded install script on its own connection to
// the request's database, stopping at the first failure with execute_sql's
// text, then every migration from version 0 (their failure text is the
// answer; the applied list is dropped).
std::expected<void, std::string> install_schema(const InstallRequest& request);

}  // namespace lumra

namespace lumra::cmd {

// The page's arguments of setup_install_db.
struct InstallRequest {
  std::string token;
  std::string db_user;
  std::string db_pass;
  bool win_auth = false;
  std::string runtime_auth;
  std::string database;
  std::vector<std::string> modules;  // accepted, not used
  std::vector<UserState> users;
};

CommandResult setup_list_databases(const CommandEnv& env, const std::string& db_user, const std::string& db_pass,
                                   bool win_auth);
CommandResult setup_list_users(const CommandEnv& env, const std::string& db_user, const std::string& db_pass,
                               bool win_auth, const std::string& database);
CommandResult setup_install_db(const CommandEnv& env, const InstallRequest& request);

}  // namespace lumra::cmd
