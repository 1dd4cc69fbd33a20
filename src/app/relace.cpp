/*
 * Turns the session answers into JSON and runs the session commands against the shared AppState.
 * session_login copies the current Config inside one state.with call, builds the session Config
 * and checks the login on the database outside it, then takes the state again to install the new
 * config, login and connection. end_session and start_info do all their work inside a single
 * state.with call. admin_status picks its connection inside state.with and queries the database
 * outside it. The login and the sysadmin flag arrive as one value whose two parts are split at the
 * unit separator.
 */
#include "app/relace.hpp"

#include <utility>

#include "core/access.hpp"
#include "core/database.hpp"
#include "core/inifiles.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {
// Matches the CHAR(31) that kLoginSysadminSql puts between the login and the role flag.
constexpr char kUnitSeparator = '\x1f';
}  // namespace

nlohmann::ordered_json SessionLoginResult::to_json() const {
  nlohmann::ordered_json j;
  j["login"] = login;
  j["sysadmin"] = sysadmin;
  return j;
}

nlohmann::ordered_json AdminStatus::to_json() const {
  nlohmann::ordered_json j;
  j["zjisteno"] = zjisteno;
  j["sysadmin"] = sysadmin;
  // Without a connection the key is still written, as JSON null.
  j["conn"] = conn ? conn->to_json_value() : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json StartInfo::to_json() const {
  nlohmann::ordered_json j;
  j["zTramoru"] = z_tramoru;
  j["auth"] = auth;
  j["database"] = database;
  j["server"] = server;
  j["tokenNastaven"] = token_nastaven;
  j["prihlaseno"] = prihlaseno;
  j["sessionAuth"] = session_auth;
  j["verze"] = verze;
  j["prihlaseni"] = prihlaseni;
  return j;
}

// Example: "sa \x1f 1" gives {"sa", true}. Text with no separator gives the whole trimmed text and
// false. Anything after a second separator is dropped, and sysadmin is true only when the trimmed
// rest is exactly "1".
SessionLoginResult parse_login_and_sysadmin(std::string_view value) {
  auto sep = value.find(kUnitSeparator);
  if (sep == std::string_view::npos) return {trim_ws(value), false};
  std::string_view rest = value.substr(sep + 1);
  rest = rest.substr(0, rest.find(kUnitSeparator));
  return {trim_ws(value.substr(0, sep)), trim_ws(rest) == "1"};
}

std::expected<SessionLoginResult, std::string> login_and_sysadmin(std::string_view connection_string) {
  auto rows = query_rows(connection_string, kLoginSysadminSql);
  if (!rows) return std::unexpected(rows.error());
  // With no rows the empty view is parsed, which gives an empty login and false rather than an
  // error.
  return parse_login_and_sysadmin(rows->empty() ? std::string_view() : std::string_view((*rows)[0]));
}

Config config_for_session(const Config& base, const Pripojeni& conn) {
  // Only the database, the auth mode and the credentials are replaced; every other setting is kept
  // from the clone, and `base` is left unchanged.
  Config c = base.clone();
  c.database = conn.database;
  c.auth = conn.win_auth ? "windows" : "sql";
  c.sql_user = conn.db_user;
  c.sql_password = conn.db_pass;
  c.explicit_credentials = true;
  return c;
}

std::expected<SessionLoginResult, std::string> check_session_login(const Pripojeni& conn, const Config& session,
                                                                   const std::filesystem::path& exe_folder) {
  // A failure to build the connection string or to run the query ends the check before the
  // active-user test.
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto who = login_and_sysadmin(*cs);
  if (!who) return who;
  // A sysadmin may open a session where the program is not installed yet.
  if (!who->sysadmin && !is_active_user(session, who->login))
    return std::unexpected(std::string(kNotAllowedToUse));
  return who;
}

std::optional<Pripojeni> admin_connection(const std::optional<Pripojeni>& session, std::string_view auth,
                                          std::string_view database) {
  // An explicit session is used even when auth is "windows". Without one, any auth value other
  // than exactly "windows" gives no connection.
  if (session) return *session;
  if (auth == "windows") return Pripojeni{"", "", true, std::string(database)};
  return std::nullopt;
}

std::expected<AdminStatus, std::string> read_admin_status(const Pripojeni& conn,
                                                          const std::filesystem::path& exe_folder) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto who = login_and_sysadmin(*cs);
  if (!who) return std::unexpected(who.error());
  return AdminStatus{true, who->sysadmin, conn};
}

std::expected<void, std::string> end_session(SharedState& state) {
  return state.with([](AppState& s) -> std::expected<void, std::string> {
    // The refusal leaves the state untouched.
    if (s.z_tramoru) return std::unexpected(std::string(kLogoutRefused));
    // Logged before the login is cleared, so the line names the user who is leaving.
    note("[relace] odhlášení: " + s.user_login);
    s.session.reset();
    s.user_login.clear();
    s.context_text.clear();
    // Returns to the start-up Config. With z_tramoru false and no session, prihlaseno reads false
    // afterwards.
    s.current_config = s.base_config.clone();
    return {};
  });
}

StartInfo start_info(SharedState& state, const std::filesystem::path& exe_folder) {
  return state.with([&](AppState& s) {
    StartInfo info;
    info.z_tramoru = s.z_tramoru;
    info.auth = s.current_config.auth;
    info.database = s.current_config.database;
    info.server = s.current_config.server;
    info.token_nastaven = !s.current_config.token.empty();
    info.prihlaseno = s.z_tramoru || s.session.has_value();
    // Empty without an explicit session, even after a launch with z_tramoru set.
    info.session_auth = !s.session ? "" : s.session->win_auth ? "windows" : "sql";
    info.verze = kAgentVersion;
    // The file is read while the state is held.
    info.prihlaseni = read_prihlaseni(exe_folder);
    return info;
  });
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult get_start_info(const CommandEnv& env) { return start_info(*env.state, env.exe_folder).to_json(); }

CommandResult session_logout(const CommandEnv& env) {
  auto ended = end_session(*env.state);
  if (!ended) return std::unexpected(ended.error());
  // A successful logout answers JSON null.
  return nullptr;
}

CommandResult session_login(const CommandEnv& env, const Pripojeni& conn) {
  // The copy lets the database check run without holding the state.
  Config base = env.state->with([](AppState& s) { return s.current_config.clone(); });
  Config session = config_for_session(base, conn);
  auto who = check_session_login(conn, session, env.exe_folder);
  if (!who) return std::unexpected(who.error());
  // The state changes only after the check has passed; a refused login leaves the previous session
  // in place.
  env.state->with([&](AppState& s) {
    s.current_config = std::move(session);
    s.user_login = who->login;
    // Context text from the previous session is dropped.
    s.context_text.clear();
    s.session = conn;
    note("[relace] přihlášení bez Tramoru: " + who->login);
  });
  return who->to_json();
}

CommandResult admin_status(const CommandEnv& env) {
  auto conn = env.state->with([](AppState& s) {
    return admin_connection(s.session, s.current_config.auth, s.current_config.database);
  });
  // With no connection to test, the answer is {"zjisteno":false,"sysadmin":false,"conn":null}, not
  // an error.
  if (!conn) return AdminStatus{}.to_json();
  auto status = read_admin_status(*conn, env.exe_folder);
  if (!status) return std::unexpected(status.error());
  return status->to_json();
}

}  // namespace lumra::cmd
