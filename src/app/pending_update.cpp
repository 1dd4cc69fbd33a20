// Commands whose bodies are not built yet. Each answers a plain failure so the
// page can tell the feature is missing; the real module replaces these stubs.
#include "app/pending_update.hpp"

namespace lumra::cmd {

namespace {
CommandResult pending(std::string_view command) { return std::unexpected(not_yet_available(command)); }
}  // namespace

CommandResult run_exe_update(const CommandEnv&, const std::string&, const std::string&,
                             const std::optional<Pripojeni>&) {
  return pending("run_exe_update");
}
CommandResult setup_pokracovani(const CommandEnv&) { return pending("setup_pokracovani"); }

}  // namespace lumra::cmd
