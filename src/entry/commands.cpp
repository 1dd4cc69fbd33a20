#include "entry/commands.hpp"

#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "admin/katalog.hpp"
#include "admin/podpis_spravce.hpp"
#include "admin/profiles.hpp"
#include "admin/schema_update.hpp"
#include "admin/settings.hpp"
#include "admin/setup.hpp"
#include "admin/uninstall.hpp"
#include "base/json_read.hpp"
#include "app/kontext.hpp"
#include "admin/update_commands.hpp"
#include "app/prepnuti.hpp"
#include "app/queries.hpp"
#include "core/records.hpp"
#include "app/relace.hpp"
#include "app/runtime.hpp"
#include "app/user_settings.hpp"
#include "app/window.hpp"
#include "core/config.hpp"
#include "core/inifiles.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace jr = jsonread;

// Thrown by Args when a key is missing or ill-typed; caught by the dispatcher
// before anything leaves this file.
struct ArgError {
  std::string text;
};

// The arguments of one request, read key by key.
class Args {
 public:
  Args(std::string_view command, const json& object) : command_(command), object_(object) {}

  std::string text(const char* key) const { return read(key, jr::read_string); }
  bool boolean(const char* key) const { return read(key, jr::read_bool); }
  std::int32_t i32(const char* key) const { return read(key, jr::read_i32); }
  std::vector<std::string> texts(const char* key) const { return read(key, jr::read_string_list); }
  std::vector<std::int32_t> i32s(const char* key) const { return read(key, jr::read_i32_list); }
  Pripojeni conn(const char* key) const { return read(key, Pripojeni::from_json); }
  std::vector<UserState> users(const char* key) const { return read(key, read_user_list); }

  // Absent or null: none.
  std::optional<std::string> optional_text(const char* key) const {
    const json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return checked(key, jr::read_string(*v));
  }
  std::optional<Pripojeni> optional_conn(const char* key) const {
    const json* v = find(key);
    if (v == nullptr) return std::nullopt;
    return checked(key, read_optional_pripojeni(*v));
  }

 private:
  const json* find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  template <class Reader>
  typename std::invoke_result_t<Reader, const json&>::value_type read(const char* key, Reader reader) const {
    const json* v = find(key);
    if (v == nullptr)
      throw ArgError{"command " + std::string(command_) + " missing required key " + std::string(key)};
    return checked(key, reader(*v));
  }

  template <class T>
  T checked(const char* key, std::expected<T, std::string> value) const {
    if (!value)
      throw ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                     "`: " + value.error()};
    return std::move(*value);
  }

  std::string_view command_;
  const json& object_;
};

// A request whose arguments are read: what remains is running the body,
// either whole (on the main thread for a synchronous command, on the blocking
// pool for a task) or, for a task cut into steps, its first step on a worker.
using WholeBody = std::function<CommandResult()>;
using FirstStep = std::function<TaskStep()>;
using Prepared = std::variant<WholeBody, FirstStep>;

struct Call {
  const Args& args;
  const CommandEnv& env;
  std::shared_ptr<shell::Window> window;
};

using Prepare = Prepared (*)(const Call&);

struct Entry {
  CommandInfo info;
  Prepare prepare;
};

// ---- bodies of the simple synchronous commands ----

CommandResult copy_field(const CommandEnv& env, std::string AppState::*field) {
  return env.state->with([&](AppState& s) { return ordered_json(s.*field); });
}

CommandResult copy_config_field(const CommandEnv& env, std::string Config::*field) {
  return env.state->with([&](AppState& s) { return ordered_json(s.current_config.*field); });
}

CommandResult server_info(const CommandEnv& env) {
  auto server = sqlserver_setting(env.exe_folder, "server");
  auto systemdb = sqlserver_setting(env.exe_folder, "systemdb");
  return ordered_json::array({server.value_or(""), systemdb.value_or("")});
}

CommandResult tramor_auth_mode(const CommandEnv& env) {
  auto mode = sqlserver_setting(env.exe_folder, "loginmode");
  return ordered_json(mode.has_value() && trim_ws(*mode) == "2");
}

CommandResult save_settings(const CommandEnv& env, const std::string& token, const std::string& auth,
                            const std::optional<std::string>& database, const std::optional<std::string>& prihlaseni) {
  auto written = write_lumra_ini(env.exe_folder, token, auth, database, prihlaseni);
  if (!written) return std::unexpected(written.error());
  return ordered_json(nullptr);
}

CommandResult on_window(const std::shared_ptr<shell::Window>& window, CommandResult (*body)(shell::Window&, bool),
                        bool on) {
  if (!window) return std::unexpected(std::string("Okno není k dispozici."));
  return body(*window, on);
}

// ---- the table ----

Prepared prep_text_query(const Call& c, TaskStep (*body)(const CommandEnv&, std::string)) {
  auto query = c.args.text("query");
  return FirstStep([&env = c.env, body, query = std::move(query)] { return body(env, query); });
}

Prepared prep_steps(const Call& c, TaskStep (*body)(const CommandEnv&)) {
  return FirstStep([&env = c.env, body] { return body(env); });
}

Prepared prep_conn_only(const Call& c, CommandResult (*body)(const CommandEnv&, const Pripojeni&)) {
  auto conn = c.args.conn("conn");
  return [&env = c.env, body, conn = std::move(conn)] { return body(env, conn); };
}

Prepared prep_conn_id(const Call& c, CommandResult (*body)(const CommandEnv&, const Pripojeni&, std::int32_t)) {
  auto conn = c.args.conn("conn");
  auto id = c.args.i32("id");
  return [&env = c.env, body, conn = std::move(conn), id] { return body(env, conn, id); };
}

Prepared prep_window_on(const Call& c, CommandResult (*body)(shell::Window&, bool)) {
  bool on = c.args.boolean("on");
  return [window = c.window, body, on] { return on_window(window, body, on); };
}

Prepared prep_none(const Call& c, CommandResult (*body)(const CommandEnv&)) {
  return [&env = c.env, body] { return body(env); };
}

CommandResult version(const CommandEnv&) { return ordered_json(kAgentVersion); }

const std::array<Entry, 48> kTable{{
    {{"run_sql", CommandMode::task}, [](const Call& c) { return prep_text_query(c, cmd::run_sql_steps); }},
    {{"run_action_sql", CommandMode::task}, [](const Call& c) { return prep_text_query(c, cmd::run_action_sql_steps); }},
    {{"get_denied_tables", CommandMode::task}, [](const Call& c) { return prep_steps(c, cmd::get_denied_tables_steps); }},
    {{"get_allowed_tables", CommandMode::task}, [](const Call& c) { return prep_steps(c, cmd::get_allowed_tables_steps); }},
    {{"get_context", CommandMode::main},
     [](const Call& c) { return prep_none(c, [](const CommandEnv& e) { return copy_field(e, &AppState::context_text); }); }},
    {{"get_token", CommandMode::main},
     [](const Call& c) { return prep_none(c, [](const CommandEnv& e) { return copy_config_field(e, &Config::token); }); }},
    {{"get_db_id", CommandMode::main},
     [](const Call& c) { return prep_none(c, [](const CommandEnv& e) { return copy_config_field(e, &Config::database); }); }},
    {{"get_login", CommandMode::main},
     [](const Call& c) { return prep_none(c, [](const CommandEnv& e) { return copy_field(e, &AppState::user_login); }); }},
    {{"get_user_settings", CommandMode::task}, [](const Call& c) { return prep_steps(c, cmd::get_user_settings_steps); }},
    {{"save_user_settings", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto theme = c.args.text("theme");
       auto font_size = c.args.text("fontSize");
       return FirstStep([&env = c.env, theme, font_size] { return cmd::save_user_settings_steps(env, theme, font_size); });
     }},
    {{"refresh_context", CommandMode::task}, [](const Call& c) { return prep_none(c, cmd::refresh_context); }},
    {{"open_external", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto url = c.args.text("url");
       return FirstStep([&env = c.env, url] { return cmd::open_external_steps(env, url); });
     }},
    {{"get_agent_version", CommandMode::main}, [](const Call& c) { return prep_none(c, version); }},
    {{"get_schema_state", CommandMode::task}, [](const Call& c) { return prep_none(c, cmd::get_schema_state); }},
    {{"run_schema_update", CommandMode::task}, [](const Call& c) { return prep_none(c, cmd::run_schema_update); }},
    {{"run_exe_update", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto url = c.args.text("url");
       auto signature = c.args.text("signature");
       auto conn = c.args.optional_conn("conn");
       return [&env = c.env, url, signature, conn] { return cmd::run_exe_update(env, url, signature, conn); };
     }},
    {{"get_start_info", CommandMode::main}, [](const Call& c) { return prep_none(c, cmd::get_start_info); }},
    {{"session_login", CommandMode::task}, [](const Call& c) { return prep_conn_only(c, cmd::session_login); }},
    {{"session_logout", CommandMode::main}, [](const Call& c) { return prep_none(c, cmd::session_logout); }},
    {{"admin_status", CommandMode::task}, [](const Call& c) { return prep_none(c, cmd::admin_status); }},
    {{"session_list_databases", CommandMode::task}, [](const Call& c) { return prep_none(c, cmd::session_list_databases); }},
    {{"session_switch_database", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto database = c.args.text("database");
       return [&env = c.env, database] { return cmd::session_switch_database(env, database); };
     }},
    {{"okno_prihlaseni", CommandMode::main}, [](const Call& c) { return prep_window_on(c, okno_prihlaseni); }},
    {{"set_window_on_top", CommandMode::main}, [](const Call& c) { return prep_window_on(c, set_window_on_top); }},
    {{"setup_pokracovani", CommandMode::main}, [](const Call& c) { return prep_none(c, cmd::setup_pokracovani); }},
    {{"setup_list_databases", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto user = c.args.text("dbUser");
       auto pass = c.args.text("dbPass");
       bool win = c.args.boolean("winAuth");
       return [&env = c.env, user, pass, win] { return cmd::setup_list_databases(env, user, pass, win); };
     }},
    {{"setup_list_users", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto user = c.args.text("dbUser");
       auto pass = c.args.text("dbPass");
       bool win = c.args.boolean("winAuth");
       auto database = c.args.text("database");
       return [&env = c.env, user, pass, win, database] {
         return cmd::setup_list_users(env, user, pass, win, database);
       };
     }},
    {{"setup_install_db", CommandMode::task},
     [](const Call& c) -> Prepared {
       cmd::InstallRequest r;
       r.token = c.args.text("token");
       r.db_user = c.args.text("dbUser");
       r.db_pass = c.args.text("dbPass");
       r.win_auth = c.args.boolean("winAuth");
       r.runtime_auth = c.args.text("runtimeAuth");
       r.database = c.args.text("database");
       r.modules = c.args.texts("modules");
       r.users = c.args.users("users");
       return [&env = c.env, r = std::move(r)] { return cmd::setup_install_db(env, r); };
     }},
    {{"setup_required_schema", CommandMode::main}, [](const Call& c) { return prep_none(c, cmd::setup_required_schema); }},
    {{"setup_read_token", CommandMode::main},
     [](const Call& c) {
       return prep_none(c, [](const CommandEnv& e) -> CommandResult { return ordered_json(read_token(e.exe_folder)); });
     }},
    {{"setup_read_database", CommandMode::main},
     [](const Call& c) {
       return prep_none(c, [](const CommandEnv& e) -> CommandResult {
         return ordered_json(read_lumra_ini_key(e.exe_folder, "database"));
       });
     }},
    {{"setup_save_settings", CommandMode::main},
     [](const Call& c) -> Prepared {
       auto token = c.args.text("token");
       auto auth = c.args.text("auth");
       auto database = c.args.optional_text("database");
       auto prihlaseni = c.args.optional_text("prihlaseni");
       return [&env = c.env, token, auth, database, prihlaseni] {
         return save_settings(env, token, auth, database, prihlaseni);
       };
     }},
    {{"setup_read_prihlaseni", CommandMode::main},
     [](const Call& c) {
       return prep_none(c, [](const CommandEnv& e) -> CommandResult { return ordered_json(read_prihlaseni(e.exe_folder)); });
     }},
    {{"setup_server_info", CommandMode::main}, [](const Call& c) { return prep_none(c, server_info); }},
    {{"setup_tramor_auth_mode", CommandMode::main}, [](const Call& c) { return prep_none(c, tramor_auth_mode); }},
    {{"setup_agent_version", CommandMode::main}, [](const Call& c) { return prep_none(c, version); }},
    {{"setup_uninstall_db", CommandMode::task}, [](const Call& c) { return prep_conn_only(c, cmd::setup_uninstall_db); }},
    {{"settings_list_tables", CommandMode::task}, [](const Call& c) { return prep_conn_only(c, cmd::settings_list_tables); }},
    {{"settings_save_users", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto conn = c.args.conn("conn");
       auto users = c.args.users("users");
       return [&env = c.env, conn, users] { return cmd::settings_save_users(env, conn, users); };
     }},
    {{"settings_get_access", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto conn = c.args.conn("conn");
       auto login = c.args.text("login");
       return [&env = c.env, conn, login] { return cmd::settings_get_access(env, conn, login); };
     }},
    {{"settings_save_access", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto conn = c.args.conn("conn");
       auto login = c.args.text("login");
       auto mode = c.args.text("mode");
       auto profiles = c.args.i32s("profiles");
       return [&env = c.env, conn, login, mode, profiles] {
         return cmd::settings_save_access(env, conn, login, mode, profiles);
       };
     }},
    {{"settings_is_sysadmin", CommandMode::task}, [](const Call& c) { return prep_conn_only(c, cmd::settings_is_sysadmin); }},
    {{"pamet_podpis", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto conn = c.args.conn("conn");
       auto vyzva = c.args.text("vyzva");
       return [&env = c.env, conn, vyzva] { return cmd::pamet_podpis(env, conn, vyzva); };
     }},
    {{"settings_list_profiles", CommandMode::task}, [](const Call& c) { return prep_conn_only(c, cmd::settings_list_profiles); }},
    {{"settings_get_profile_tables", CommandMode::task},
     [](const Call& c) { return prep_conn_id(c, cmd::settings_get_profile_tables); }},
    {{"settings_save_profile", CommandMode::task},
     [](const Call& c) -> Prepared {
       auto conn = c.args.conn("conn");
       auto id = c.args.i32("id");
       auto nazev = c.args.text("nazev");
       auto typ = c.args.text("typ");
       auto tables = c.args.texts("tables");
       return [&env = c.env, conn, id, nazev, typ, tables] {
         return cmd::settings_save_profile(env, conn, id, nazev, typ, tables);
       };
     }},
    {{"settings_delete_profile", CommandMode::task},
     [](const Call& c) { return prep_conn_id(c, cmd::settings_delete_profile); }},
    {{"settings_list_audit", CommandMode::task}, [](const Call& c) { return prep_conn_only(c, cmd::settings_list_audit); }},
}};

const std::array<CommandInfo, 48> kInfos = [] {
  std::array<CommandInfo, 48> out{};
  for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = kTable[i].info;
  return out;
}();

const Entry* find_entry(std::string_view name) {
  for (const auto& e : kTable)
    if (e.info.name == name) return &e;
  return nullptr;
}

constexpr std::string_view kInternalFailure = "Vnitřní chyba při vyřizování příkazu.";

// A body that throws is answered with a generic failure rather than taking the
// process down.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception&) {
    if constexpr (std::is_same_v<decltype(fn()), TaskStep>)
      return TaskStep::answer(std::unexpected(std::string(kInternalFailure)));
    else
      return std::unexpected(std::string(kInternalFailure));
  }
}

// Takes a task's steps where each belongs: the answer goes back at once,
// blocking work to the pool, and a wait for the hand-over holds no thread
// (the next step is queued on a worker when the hand-over is done).
void drive(TaskStep step, const shell::Responder& responder, const CommandEnv& env) {
  if (auto* answer = std::get_if<CommandResult>(&step.next)) {
    responder.respond(std::move(*answer));
  } else if (auto* rest = std::get_if<TaskStep::Blocking>(&step.next)) {
    env.runtime->spawn_blocking(
        [rest = std::move(*rest), responder] { responder.respond(guarded([&] { return rest(); })); });
  } else {
    auto next = std::get<TaskStep::AfterHandover>(std::move(step.next));
    env.state->when_handover_done([next = std::move(next), responder, &env] {
      env.runtime->spawn([next, responder, &env] { drive(guarded([&] { return next(); }), responder, env); });
    });
  }
}

// Reads the arguments and starts the body: a synchronous command runs whole on
// the current thread; a task's whole body goes to the blocking pool, a task in
// steps takes its first step here (a worker). Without a runtime (tests)
// everything runs here.
void prepare_and_run(const Entry& entry, const shell::Request& request, const CommandEnv& env) {
  Args args(request.command, request.args);
  Prepared prepared;
  try {
    prepared = entry.prepare(Call{args, env, request.window});
  } catch (const ArgError& e) {
    request.responder.respond(std::unexpected(e.text));
    return;
  } catch (const std::exception&) {
    request.responder.respond(std::unexpected(std::string("Vnitřní chyba při čtení argumentů.")));
    return;
  }
  const shell::Responder& responder = request.responder;
  const bool task = entry.info.mode == CommandMode::task;
  if (auto* whole = std::get_if<WholeBody>(&prepared)) {
    if (task && env.runtime != nullptr)
      drive(TaskStep::blocking(std::move(*whole)), responder, env);
    else
      responder.respond(guarded(*whole));
    return;
  }
  auto& first = std::get<FirstStep>(prepared);
  if (env.runtime != nullptr)
    drive(guarded(first), responder, env);
  else
    responder.respond(guarded([&] { return run_steps_here(env, first()); }));
}

}  // namespace

std::span<const CommandInfo> command_table() { return kInfos; }

bool command_dispatcher(shell::Request request, const CommandEnv& env) {
  const Entry* entry = find_entry(request.command);
  if (entry == nullptr) return false;
  if (entry->info.mode == CommandMode::main || env.runtime == nullptr) {
    prepare_and_run(*entry, request, env);
  } else {
    // The task owns its request; CommandEnv outlives the runtime.
    env.runtime->spawn([entry, request = std::move(request), &env] { prepare_and_run(*entry, request, env); });
  }
  return true;
}

}  // namespace lumra
