// Commands whose bodies are not built yet. Each answers a plain failure so the
// page can tell the feature is missing; the real module replaces its stubs.
#include "admin/katalog.hpp"
#include "admin/podpis_spravce.hpp"
#include "admin/profiles.hpp"
#include "admin/schema_update.hpp"
#include "admin/settings.hpp"
#include "admin/setup.hpp"
#include "admin/uninstall.hpp"
#include "app/kontext.hpp"
#include "app/pending_update.hpp"
#include "app/prepnuti.hpp"
#include "app/queries.hpp"
#include "app/relace.hpp"
#include "app/user_settings.hpp"

namespace lumra {

void startup_context_thread(Config, StateHandle state) { state->mark_handover_done(); }

}  // namespace lumra

namespace lumra::cmd {

namespace {
CommandResult pending(std::string_view command) { return std::unexpected(not_yet_available(command)); }

// The query commands answer failures inside their query answer.
CommandResult pending_query(std::string_view command) {
  nlohmann::ordered_json answer;
  answer["result"] = "";
  answer["error"] = not_yet_available(command);
  answer["error_stage"] = "not_sent";
  answer["refusal"] = false;
  return answer;
}
}  // namespace

CommandResult run_sql(const CommandEnv&, const std::string&) { return pending_query("run_sql"); }
CommandResult run_action_sql(const CommandEnv&, const std::string&) { return pending_query("run_action_sql"); }
CommandResult get_denied_tables(const CommandEnv&) { return pending("get_denied_tables"); }
CommandResult get_allowed_tables(const CommandEnv&) { return pending("get_allowed_tables"); }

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

CommandResult run_exe_update(const CommandEnv&, const std::string&, const std::string&,
                             const std::optional<Pripojeni>&) {
  return pending("run_exe_update");
}
CommandResult setup_pokracovani(const CommandEnv&) { return pending("setup_pokracovani"); }

CommandResult setup_required_schema(const CommandEnv&) { return pending("setup_required_schema"); }
CommandResult get_schema_state(const CommandEnv&) { return pending("get_schema_state"); }
CommandResult run_schema_update(const CommandEnv&) { return pending("run_schema_update"); }

CommandResult setup_list_databases(const CommandEnv&, const std::string&, const std::string&, bool) {
  return pending("setup_list_databases");
}
CommandResult setup_list_users(const CommandEnv&, const std::string&, const std::string&, bool,
                               const std::string&) {
  return pending("setup_list_users");
}
CommandResult setup_install_db(const CommandEnv&, const InstallRequest&) { return pending("setup_install_db"); }
CommandResult setup_uninstall_db(const CommandEnv&, const Pripojeni&) { return pending("setup_uninstall_db"); }

CommandResult settings_list_tables(const CommandEnv&, const Pripojeni&) { return pending("settings_list_tables"); }
CommandResult settings_save_users(const CommandEnv&, const Pripojeni&, const std::vector<UserState>&) {
  return pending("settings_save_users");
}
CommandResult settings_get_access(const CommandEnv&, const Pripojeni&, const std::string&) {
  return pending("settings_get_access");
}
CommandResult settings_save_access(const CommandEnv&, const Pripojeni&, const std::string&, const std::string&,
                                   const std::vector<std::int32_t>&) {
  return pending("settings_save_access");
}
CommandResult settings_list_audit(const CommandEnv&, const Pripojeni&) { return pending("settings_list_audit"); }
CommandResult settings_is_sysadmin(const CommandEnv&, const Pripojeni&) { return pending("settings_is_sysadmin"); }
CommandResult pamet_podpis(const CommandEnv&, const Pripojeni&, const std::string&) {
  return pending("pamet_podpis");
}
CommandResult settings_list_profiles(const CommandEnv&, const Pripojeni&) {
  return pending("settings_list_profiles");
}
CommandResult settings_get_profile_tables(const CommandEnv&, const Pripojeni&, std::int32_t) {
  return pending("settings_get_profile_tables");
}
CommandResult settings_save_profile(const CommandEnv&, const Pripojeni&, std::int32_t, const std::string&,
                                    const std::string&, const std::vector<std::string>&) {
  return pending("settings_save_profile");
}
CommandResult settings_delete_profile(const CommandEnv&, const Pripojeni&, std::int32_t) {
  return pending("settings_delete_profile");
}

}  // namespace lumra::cmd
