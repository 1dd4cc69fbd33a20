// Sessions: on whose behalf and with which credentials the program works.
//
// Three ways to have one: a launch from the ERP (the start-up Config and the
// hand-over's user), a start by hand without a user, or an explicit session
// the page opens with session_login (a Pripojeni; the user is the login SQL
// Server reports for it). session_logout returns to the start-up Config; it
// is refused after a launch from the ERP, whose window is closed instead.
//
// Passwords never reach the log: the "[relace]" lines name only the login.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/records.hpp"
#include "core/config.hpp"

namespace lumra {

inline constexpr std::string_view kLoginSysadminSql =
    "SELECT SUSER_SNAME() + CHAR(31) + CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) AS nvarchar(1))";
inline constexpr std::string_view kNotAllowedToUse = "Nemáte oprávnění používat Lumra. Obraťte se na správce systému.";
inline constexpr std::string_view kLogoutRefused = "Z Tramoru se Lumra neodhlašuje – zavřete okno.";

// The answer of session_login: {"login":…,"sysadmin":…}.
struct SessionLoginResult {
  std::string login;
  bool sysadmin = false;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const SessionLoginResult&, const SessionLoginResult&) = default;
};

// The answer of admin_status: {"zjisteno":…,"sysadmin":…,"conn":Pripojeni|null}.
struct AdminStatus {
  bool zjisteno = false;
  bool sysadmin = false;
  std::optional<Pripojeni> conn;
  nlohmann::ordered_json to_json() const;
};

// The answer of get_start_info, camelCase keys in this order.
struct StartInfo {
  bool z_tramoru = false;       // "zTramoru"
  std::string auth;             // "auth"
  std::string database;         // "database"
  std::string server;           // "server"
  bool token_nastaven = false;  // "tokenNastaven"
  bool prihlaseno = false;      // "prihlaseno"
  std::string session_auth;     // "sessionAuth": "", "windows" or "sql"
  std::string verze;            // "verze"
  std::string prihlaseni;       // "prihlaseni"
  nlohmann::ordered_json to_json() const;
};

// The login SQL Server reports for the connection and whether it holds the
// sysadmin role. The failure is the query's text (never the credentials).
std::expected<SessionLoginResult, std::string> login_and_sysadmin(std::string_view connection_string);
// The parsing half: "login" CHAR(31) "0|1", both parts trimmed.
SessionLoginResult parse_login_and_sysadmin(std::string_view value);

// A copy of `base` working with the connection's credentials and database.
Config config_for_session(const Config& base, const Pripojeni& conn);

// The new session's check: a sysadmin passes, anyone else must be an active
// user in the session's database (checked with `session`, the new Config).
std::expected<SessionLoginResult, std::string> check_session_login(const Pripojeni& conn, const Config& session,
                                                                   const std::filesystem::path& exe_folder);

// The connection admin_status tests: the explicit session, else a Windows
// connection to the current database when auth is exactly "windows", else none.
std::optional<Pripojeni> admin_connection(const std::optional<Pripojeni>& session, std::string_view auth,
                                          std::string_view database);

std::expected<AdminStatus, std::string> read_admin_status(const Pripojeni& conn,
                                                          const std::filesystem::path& exe_folder);

// Body of session_logout, under the lock for its whole work.
std::expected<void, std::string> end_session(SharedState& state);

// Body of get_start_info, under the lock (Lumra.ini read included).
StartInfo start_info(SharedState& state, const std::filesystem::path& exe_folder);

}  // namespace lumra

namespace lumra::cmd {

// Synchronous (main thread).
CommandResult get_start_info(const CommandEnv& env);
CommandResult session_logout(const CommandEnv& env);
// Tasks.
CommandResult session_login(const CommandEnv& env, const Pripojeni& conn);
CommandResult admin_status(const CommandEnv& env);

}  // namespace lumra::cmd
