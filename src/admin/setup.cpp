/*
 * Serves the installation wizard: it reads the ERP's users and the server's databases with the
 * administrator's connection strings, and installs the schema. Every read goes through rows_on or
 * pairs_on, so a connection string that cannot be built fails the same way as the query.
 * read_setup_users and read_setup_databases turn each failure into an empty part of their answer.
 * The cmd functions take server and systemdb from the settings files, call these bodies and return
 * the records as JSON arrays built from each record's to_json_value. Installation derives a login
 * and password from the token, fills and runs the script's batches in order, then applies the
 * migrations.
 */
#include "admin/setup.hpp"

#include <algorithm>

#include "admin/schema_update.hpp"
#include "admin/sql_scripts.hpp"
#include "core/config.hpp"
#include "core/database.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "embedded.hpp"
#include "platform/user_name.hpp"

namespace lumra {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The administrator's connection string to one database, or the failure of
// building it (a NUL in a value), which the wizard treats like any other.
std::expected<std::string, std::string> wizard_connection(const std::string& server, const std::string& db_user,
                                                          const std::string& db_pass, bool win_auth,
                                                          const std::string& database) {
  Pripojeni conn;
  conn.db_user = db_user;
  conn.db_pass = db_pass;
  conn.win_auth = win_auth;
  conn.database = database;
  return admin_connection_string_for_server(conn, server);
}

// rows_on and pairs_on return a connection string's failure as the query's error without
// contacting the server, so callers handle both failures alike.
std::expected<std::vector<std::string>, std::string> rows_on(const std::expected<std::string, std::string>& cs,
                                                             std::string_view sql) {
  if (!cs) return std::unexpected(cs.error());
  return query_rows(*cs, sql);
}

std::expected<Pairs, std::string> pairs_on(const std::expected<std::string, std::string>& cs,
                                           std::string_view sql) {
  if (!cs) return std::unexpected(cs.error());
  return query_pairs(*cs, sql);
}

// The first pair whose login has the same length and is equal without ASCII case.
const std::pair<std::string, std::string>* find_pair(const Pairs& pairs, std::string_view login) {
  for (const auto& p : pairs)
    if (iequals_ascii(p.first, login)) return &p;
  return nullptr;
}

// Trims, then lower-cases fully, so " ABC " and "abc" give the same key; find_pair, by contrast,
// neither trims nor folds non-ASCII letters.
std::string login_key(std::string_view login) { return to_lower_full(trim_ws_view(login)); }

}  // namespace

nlohmann::ordered_json SetupDatabase::to_json_value() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = name;
  j["installed"] = installed;
  j["version"] = version;
  j["schema"] = schema;
  return j;
}

std::string SetupDatabase::to_json() const {
  // Compact output with non-ASCII text kept as UTF-8; error_handler_t::replace puts U+FFFD in
  // place of invalid UTF-8 bytes instead of throwing.
  return to_json_value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json SetupUser::to_json_value() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["login"] = login;
  j["full_name"] = full_name;
  // A user without a row in Tabx_Lumra_Users gives null, distinct from an inactive user's false.
  j["is_active"] = is_active ? nlohmann::ordered_json(*is_active) : nlohmann::ordered_json(nullptr);
  j["sysadmin"] = sysadmin;
  return j;
}

std::string SetupUser::to_json() const {
  return to_json_value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> sysadmin_logins(const Pairs& flags) {
  std::vector<std::string> out;
  // A padded " 1 " counts as set; "0" or any other text does not.
  for (const auto& [login, flag] : flags)
    if (trim_ws_view(flag) == "1") out.push_back(login);
  return out;
}

bool contains_login(const std::vector<std::string>& logins, std::string_view login) {
  const std::string key = login_key(login);
  return std::any_of(logins.begin(), logins.end(), [&](const std::string& l) { return login_key(l) == key; });
}

std::vector<SetupUser> build_setup_users(const std::vector<std::string>& logins, const Pairs& full_names,
                                         const Pairs& user_flags, const std::vector<std::string>& sysadmins) {
  std::vector<SetupUser> users;
  users.reserve(logins.size());
  // Each login keeps the server's spelling: with the full-name pair ("ABC", "Full"), the login
  // "abc" gets "Full", and with no flag pair its is_active stays empty.
  for (const std::string& login : logins) {
    SetupUser u;
    u.login = login;
    if (const auto* p = find_pair(full_names, login)) u.full_name = p->second;
    if (const auto* p = find_pair(user_flags, login)) u.is_active = trim_ws_view(p->second) == "1";
    u.sysadmin = contains_login(sysadmins, login);
    users.push_back(std::move(u));
  }
  return users;
}

bool setup_user_order(const SetupUser& a, const SetupUser& b) {
  const bool a_active = a.is_active.value_or(false);
  const bool b_active = b.is_active.value_or(false);
  // Reached only when exactly one of the two is active; returning a_active puts that one first.
  if (a_active != b_active) return a_active;
  // std::string compares as unsigned bytes, so UTF-8 text sorts by code point.
  return to_lower_full(a.login) < to_lower_full(b.login);
}

void sort_setup_users(std::vector<SetupUser>& users) {
  std::stable_sort(users.begin(), users.end(), setup_user_order);
}

std::vector<std::string> keep_listed_databases(const std::vector<std::string>& erp_names,
                                               const std::vector<std::string>& accessible) {
  std::vector<std::string> out;
  for (const std::string& name : erp_names) {
    // The ERP's spelling is kept even when the server writes the name in another case, and that
    // spelling is what the probe later connects with.
    if (std::any_of(accessible.begin(), accessible.end(),
                    [&](const std::string& a) { return iequals_ascii(a, name); }))
      out.push_back(name);
  }
  return out;
}

std::vector<std::string> skip_system_databases(const std::vector<std::string>& accessible) {
  std::vector<std::string> out;
  for (const std::string& name : accessible) {
    // Exact, case-sensitive comparison: a name reported as "MASTER" would stay in the list.
    if (std::find(std::begin(kSystemDatabases), std::end(kSystemDatabases), name) == std::end(kSystemDatabases))
      out.push_back(name);
  }
  return out;
}

SetupDatabase read_install_probe(std::string name,
                                 const std::expected<std::vector<std::string>, std::string>& answer) {
  SetupDatabase db;
  db.name = std::move(name);
  // A failed probe reads like an answer without rows, so the database counts as not installed.
  std::string text = answer && !answer->empty() ? trim_ws(answer->front()) : std::string();
  db.installed = !text.empty();
  std::vector<std::string> pieces = split_fields(text);
  // For a row "2.3", CHAR(31), "5", version is "2.3" and schema 5; without Tabx_Lumra_Schema the
  // probe sends "0" as the second piece, and without Tabx_Lumra_Config an empty row, leaving
  // version empty and schema 0.
  if (db.installed) db.version = pieces.front();
  if (pieces.size() >= 2) db.schema = parse_i32(trim_ws_view(pieces[1])).value_or(0);
  return db;
}

std::vector<SetupUser> read_setup_users(const std::string& server, const std::string& systemdb,
                                        const std::string& db_user, const std::string& db_pass, bool win_auth,
                                        const std::string& database) {
  // Built once and reused for the three queries on `database`; if it cannot be built, the logins,
  // and so the whole list, are empty, and only the sysadmin read writes a note.
  const auto cs = wizard_connection(server, db_user, db_pass, win_auth, database);

  std::vector<std::string> logins = rows_on(cs, kSetupLoginsSql).value_or(std::vector<std::string>{});

  Pairs full_names;
  // Full names come from the system database over a separate connection; without a systemdb
  // setting every full name stays empty.
  if (!systemdb.empty())
    full_names = pairs_on(wizard_connection(server, db_user, db_pass, win_auth, systemdb), kSetupFullNamesSql)
                     .value_or(Pairs{});

  // Read as empty on failure, so every user's is_active is then null.
  Pairs user_flags = pairs_on(cs, kSetupUserFlagsSql).value_or(Pairs{});

  std::vector<std::string> sysadmins;
  if (auto flags = pairs_on(cs, kSetupSysadminSql)) {
    sysadmins = sysadmin_logins(*flags);
  } else {
    note("[setup] členství v roli sysadmin nelze přečíst, u všech bude false: " + flags.error());
  }

  std::vector<SetupUser> users = build_setup_users(logins, full_names, user_flags, sysadmins);
  sort_setup_users(users);
  return users;
}

std::vector<SetupDatabase> read_setup_databases(const std::string& server, const std::string& systemdb,
                                                const std::string& db_user, const std::string& db_pass,
                                                bool win_auth,
                                                const std::expected<std::string, std::string>& master_connection) {
  // A default-constructed expected holds an empty list, not an error: without systemdb no note is
  // written and the server's list is used.
  std::expected<std::vector<std::string>, std::string> erp_list{};
  if (!systemdb.empty())
    erp_list = rows_on(wizard_connection(server, db_user, db_pass, win_auth, systemdb), kSetupErpDatabasesSql);
  std::vector<std::string> erp_names = erp_list.value_or(std::vector<std::string>{});

  auto accessible_list = rows_on(master_connection, kSetupAccessibleDatabasesSql);
  std::vector<std::string> accessible = accessible_list.value_or(std::vector<std::string>{});
  // The wizard gets a list either way; the log says why it is empty or not
  // the ERP's (one line: an unreadable server list explains the rest).
  if (!accessible_list) {
    note("[setup] databáze na serveru nelze přečíst, průvodce dostane prázdný seznam: " + accessible_list.error());
  } else if (!erp_list) {
    note("[setup] seznam databází Tramoru v " + systemdb +
         " nelze přečíst, průvodce dostane databáze, které přihlášení smí otevřít: " + erp_list.error());
  }

  // An ERP list that was read but is empty also falls back to the server's list minus the system
  // databases.
  std::vector<std::string> names =
      erp_names.empty() ? skip_system_databases(accessible) : keep_listed_databases(erp_names, accessible);

  std::vector<SetupDatabase> out;
  out.reserve(names.size());
  for (std::string& name : names) {
    // One probe connection per database, named in the ERP's spelling; a failure marks that
    // database not installed instead of dropping it.
    auto answer = rows_on(wizard_connection(server, db_user, db_pass, win_auth, name), kInstallProbeSql);
    out.push_back(read_install_probe(std::move(name), answer));
  }
  return out;
}

std::string runtime_auth_for(std::string_view requested) { return requested == "windows" ? "windows" : "sql"; }

std::vector<std::string> install_batches(std::string_view script, const InstallRequest& request,
                                         const std::string& username) {
  InstallPlaceholders values;
  values.token = request.token;
  values.login = request.login;
  values.password = request.password;
  values.username = username;
  values.version = kAgentVersion;
  values.runtime_auth = request.runtime_auth;
  values.database_name = request.database;
  // Empty when no users are given, so {USERS_INSERT} fills to nothing.
  values.users_insert = users_merge_statement(request.users);
  // Trimmed again once filled: an empty {USERS_INSERT} must not leave a blank tail.
  std::vector<std::string> batches;
  // Splitting comes before filling, so a value holding a line "GO" cannot cut a batch;
  // placeholders on "--" lines are already dropped and never filled.
  for (const std::string& filled : fill_install_placeholders(split_install_script(script), values)) {
    std::string batch = trim_ws(filled);
    if (!batch.empty()) batches.push_back(std::move(batch));
  }
  return batches;
}

std::expected<void, std::string> install_schema(const InstallRequest& request) {
  Pripojeni conn;
  conn.db_user = request.db_user;
  conn.db_pass = request.db_pass;
  conn.win_auth = request.win_auth;
  conn.database = request.database;
  auto cs = admin_connection_string_for_server(conn, request.server);
  if (!cs) return std::unexpected(cs.error());

  // The batches hold the derived password: they are sent and never logged.
  for (const std::string& batch : install_batches(embedded::install_sql(), request, platform::user_name())) {
    // Stops at the first failing batch; batches already run are not undone here, and the
    // migrations are not attempted.
    if (auto done = execute_sql(*cs, batch); !done) return std::unexpected(done.error());
  }

  // Runs only after every batch succeeded; the applied list is dropped and only a failure text is
  // passed on.
  auto applied = apply_migrations(*cs, 0, platform::user_name());
  if (!applied) return std::unexpected(applied.error());
  return {};
}

}  // namespace lumra

namespace lumra::cmd {

namespace {

std::string setting(const CommandEnv& env, std::string_view key) {
  // A missing setting reads as an empty string; an empty systemdb makes the bodies skip the ERP's
  // lists.
  return sqlserver_setting(env.exe_folder, key).value_or("");
}

template <class Record>
nlohmann::ordered_json json_list(const std::vector<Record>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Record& r : records) list.push_back(r.to_json_value());
  return list;
}

}  // namespace

CommandResult setup_list_users(const CommandEnv& env, const std::string& db_user, const std::string& db_pass,
                               bool win_auth, const std::string& database) {
  const std::string server = setting(env, "server");
  const std::string systemdb = setting(env, "systemdb");
  return json_list(read_setup_users(server, systemdb, db_user, db_pass, win_auth, database));
}

CommandResult setup_list_databases(const CommandEnv& env, const std::string& db_user, const std::string& db_pass,
                                   bool win_auth) {
  const std::string server = setting(env, "server");
  const std::string systemdb = setting(env, "systemdb");
  Pripojeni master;
  master.db_user = db_user;
  master.db_pass = db_pass;
  master.win_auth = win_auth;
  master.database = "master";
  // Built here, on the task's thread; one that cannot be built leaves the list
  // of accessible databases empty.
  const auto master_cs = admin_connection_string_for_server(master, server);
  return json_list(read_setup_databases(server, systemdb, db_user, db_pass, win_auth, master_cs));
}

CommandResult setup_install_db(const CommandEnv& env, const InstallRequest& request) {
  lumra::InstallRequest job;
  job.server = setting(env, "server");
  job.db_user = request.db_user;
  job.db_pass = request.db_pass;
  job.database = request.database;
  job.users = request.users;
  job.token = request.token;
  // The page sends only the token; the SQL login and password filled into the script are derived
  // from it, and the page's modules are not copied.
  SqlCredentials derived = derive_sql_login(request.token);
  job.login = std::move(derived.login);
  job.password = std::move(derived.password);
  // Any value other than "windows", including an empty one, becomes "sql".
  job.runtime_auth = runtime_auth_for(request.runtime_auth);
  job.win_auth = request.win_auth;
  auto done = install_schema(job);
  if (!done) return std::unexpected(done.error());
  // Success answers JSON null; a failure's text goes back unchanged.
  return nlohmann::ordered_json(nullptr);
}

}  // namespace lumra::cmd
