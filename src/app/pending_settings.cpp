// Commands whose bodies are not built yet. Each answers a plain failure so the
// page can tell the feature is missing; the real module replaces these stubs.
#include "admin/katalog.hpp"
#include "admin/podpis_spravce.hpp"
#include "admin/profiles.hpp"
#include "admin/settings.hpp"

namespace lumra::cmd {

namespace {
CommandResult pending(std::string_view command) { return std::unexpected(not_yet_available(command)); }
}  // namespace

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
