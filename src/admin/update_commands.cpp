// The two self-update commands over the update module.
#include "admin/exe_update.hpp"
#include "app/runtime.hpp"
#include "admin/update_commands.hpp"

namespace lumra::cmd {

CommandResult run_exe_update(const CommandEnv& env, const std::string& url, const std::string& signature,
                             const std::optional<Pripojeni>& conn) {
  UpdateSettings settings = current_update_settings();
  // The restart waits on the runtime's timer, not on a thread of its own.
  if (Runtime* runtime = env.runtime) {
    settings.schedule_restart = [runtime](std::chrono::milliseconds delay,
                                          std::function<void()> restart) -> std::expected<void, std::string> {
      runtime->after(static_cast<unsigned>(delay.count()), std::move(restart));
      return {};
    };
  }
  auto previous = lumra::run_exe_update(settings, url, signature, conn, env.request_exit);
  if (!previous) return std::unexpected(previous.error());
  return nlohmann::ordered_json(*previous);
}

CommandResult setup_pokracovani(const CommandEnv&) {
  std::optional<Pripojeni> conn = lumra::setup_pokracovani();
  if (!conn) return nullptr;
  return nlohmann::ordered_json::parse(conn->to_json());
}

}  // namespace lumra::cmd
