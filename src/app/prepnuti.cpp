#include "app/prepnuti.hpp"

#include <utility>

#include "core/access.hpp"
#include "core/database.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

struct Copies {
  Config config;
  std::string login;
};

Copies copy_session(const CommandEnv& env) {
  return env.state->with([](AppState& s) { return Copies{s.current_config.clone(), s.user_login}; });
}

bool server_missing(const Config& config) { return trim_ws(config.server).empty(); }

}  // namespace

nlohmann::ordered_json SessionDatabase::to_json() const {
  nlohmann::ordered_json j;
  j["name"] = name;
  j["current"] = current;
  j["allowed"] = allowed;
  return j;
}

Config config_for_database(const Config& config, std::string_view database) {
  Config c = config.clone();
  c.database = std::string(database);
  return c;
}

bool has_app_schema(const Config& config) {
  auto cs = session_connection_string(config);
  if (!cs) return false;
  auto rows = query_rows(*cs, kAppSchemaSql);
  return rows && !rows->empty() && trim_ws((*rows)[0]) == "1";
}

std::optional<DatabaseEntry> database_entry(const Config& config, std::string_view login, const std::string& name) {
  if (iequals_ascii(name, config.database)) return DatabaseEntry{name, true};
  Config other = config_for_database(config, name);
  if (!has_app_schema(other)) return std::nullopt;
  return DatabaseEntry{name, login.empty() || is_active_user(other, login)};
}

std::vector<SessionDatabase> mark_current_database(const std::vector<DatabaseEntry>& entries,
                                                   std::string_view current_database) {
  std::vector<SessionDatabase> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    bool current = iequals_ascii(e.name, current_database);
    out.push_back({e.name, current, e.allowed || current});
  }
  return out;
}

std::vector<SessionDatabase> accessible_databases(const Config& config, std::string_view login) {
  std::vector<DatabaseEntry> entries;
  if (auto cs = session_connection_string(config)) {
    if (auto names = query_rows(*cs, kListDatabasesSql)) {
      for (const auto& name : *names)
        if (auto entry = database_entry(config, login, name)) entries.push_back(std::move(*entry));
    }
  }
  return mark_current_database(entries, config.database);
}

bool switch_database_task(const Config& target, std::string_view login) {
  if (!has_app_schema(target)) return false;
  return login.empty() || is_active_user(target, login);
}

void set_database(AppState& state, const std::string& name) {
  state.current_config.database = name;
  state.context_text.clear();
  if (state.session) state.session->database = name;
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult session_list_databases(const CommandEnv& env) {
  Copies copies = copy_session(env);
  if (server_missing(copies.config)) return std::unexpected(missing_server_message(env.exe_folder));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& db : accessible_databases(copies.config, copies.login)) list.push_back(db.to_json());
  return list;
}

CommandResult session_switch_database(const CommandEnv& env, const std::string& database) {
  Copies copies = copy_session(env);
  if (server_missing(copies.config)) return std::unexpected(missing_server_message(env.exe_folder));
  Config target = config_for_database(copies.config, database);
  if (!switch_database_task(target, copies.login)) return std::unexpected(std::string(kCannotSwitch));
  env.state->with([&](AppState& s) {
    set_database(s, database);
    note("[relace] přepnutí databáze: " + database);
  });
  return nullptr;
}

}  // namespace lumra::cmd
