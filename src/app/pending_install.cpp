// Commands whose bodies are not built yet. Each answers a plain failure so the
// page can tell the feature is missing; the real module replaces these stubs.
#include "admin/schema_update.hpp"
#include "admin/setup.hpp"
#include "admin/uninstall.hpp"

namespace lumra::cmd {

namespace {
CommandResult pending(std::string_view command) { return std::unexpected(not_yet_available(command)); }
}  // namespace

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

}  // namespace lumra::cmd
