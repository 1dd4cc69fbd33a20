// Listing the ERP databases of the current server in which the program is
// installed, and moving the current session to another of them. Both work
// with the credentials of the current session (current_config). A database
// is one of the program's when dbo.Tabx_Lumra_Config exists in it; a known
// user login must be an active user there.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/config.hpp"

namespace lumra {

inline constexpr std::string_view kAppSchemaSql =
    "SELECT CASE WHEN OBJECT_ID('dbo.Tabx_Lumra_Config', 'U') IS NULL THEN 0 ELSE 1 END";
inline constexpr std::string_view kListDatabasesSql =
    "SELECT name FROM sys.databases WHERE HAS_DBACCESS(name) = 1 AND name NOT IN ('master', 'model', 'msdb', "
    "'tempdb') ORDER BY name";
inline constexpr std::string_view kCannotSwitch =
    "Do téhle databáze se přepnout nedá: Lumra v ní není nainstalovaná, nebo ji tam nemáte povolenou.";

// One element of session_list_databases: {"name":…,"current":…,"allowed":…}.
struct SessionDatabase {
  std::string name;
  bool current = false;
  bool allowed = false;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const SessionDatabase&, const SessionDatabase&) = default;
};

// What database_entry keeps of one listed name.
struct DatabaseEntry {
  std::string name;
  bool allowed = false;
  friend bool operator==(const DatabaseEntry&, const DatabaseEntry&) = default;
};

// A copy of `config` with only the database replaced.
Config config_for_database(const Config& config, std::string_view database);

// Does the Config's database, reached with its credentials, hold the
// program's schema? Any failure: false.
bool has_app_schema(const Config& config);

// The current database (ASCII case ignored) is kept, allowed, without a
// query; any other only with the program's schema, allowed when the login
// is empty or an active user there.
std::optional<DatabaseEntry> database_entry(const Config& config, std::string_view login, const std::string& name);

std::vector<SessionDatabase> mark_current_database(const std::vector<DatabaseEntry>& entries,
                                                   std::string_view current_database);

// The whole listing; a failed listing query is the empty list.
std::vector<SessionDatabase> accessible_databases(const Config& config, std::string_view login);

// May the session move to the target Config's database?
bool switch_database_task(const Config& target, std::string_view login);

// Under the lock: the database of current_config (and of an explicit
// session) becomes `name`; the context is emptied, the login kept.
void set_database(AppState& state, const std::string& name);

}  // namespace lumra

namespace lumra::cmd {

CommandResult session_list_databases(const CommandEnv& env);
CommandResult session_switch_database(const CommandEnv& env, const std::string& database);

}  // namespace lumra::cmd
