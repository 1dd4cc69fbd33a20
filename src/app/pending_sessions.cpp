// Commands whose bodies are not built yet. Each answers a plain failure so the
// page can tell the feature is missing; the real module replaces these stubs.
#include "app/kontext.hpp"
#include "app/prepnuti.hpp"
#include "app/relace.hpp"
#include "app/user_settings.hpp"

namespace lumra {

void startup_context_thread(Config, StateHandle state) { state->mark_handover_done(); }

}  // namespace lumra

namespace lumra::cmd {

namespace {
CommandResult pending(std::string_view command) { return std::unexpected(not_yet_available(command)); }
}  // namespace

CommandResult get_user_settings(const CommandEnv&) { return pending("get_user_settings"); }
CommandResult save_user_settings(const CommandEnv&, const std::string&, const std::string&) {
  return pending("save_user_settings");
}
CommandResult open_external(const CommandEnv&, const std::string&) { return pending("open_external"); }
CommandResult refresh_context(const CommandEnv&) { return pending("refresh_context"); }
CommandResult get_start_info(const CommandEnv&) { return pending("get_start_info"); }
CommandResult session_logout(const CommandEnv&) { return pending("session_logout"); }
CommandResult session_login(const CommandEnv&, const Pripojeni&) { return pending("session_login"); }
CommandResult admin_status(const CommandEnv&) { return pending("admin_status"); }
CommandResult session_list_databases(const CommandEnv&) { return pending("session_list_databases"); }
CommandResult session_switch_database(const CommandEnv&, const std::string&) {
  return pending("session_switch_database");
}

}  // namespace lumra::cmd
