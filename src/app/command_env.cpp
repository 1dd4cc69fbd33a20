#include "app/command_env.hpp"

#include <utility>

namespace lumra {

CommandResult run_steps_here(const CommandEnv& env, TaskStep step) {
  for (;;) {
    if (auto* answer = std::get_if<CommandResult>(&step.next)) return std::move(*answer);
    if (auto* rest = std::get_if<TaskStep::Blocking>(&step.next)) return (*rest)();
    env.state->wait_for_handover();
    step = std::get<TaskStep::AfterHandover>(step.next)();
  }
}

}  // namespace lumra
