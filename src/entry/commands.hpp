// The command dispatcher: the 48 commands the page may call, their argument
// reading, and the bodies of the simple synchronous ones.
//
// Argument refusals, checked key by key in the table's order:
//   "command <name> missing required key <key>"
//   "invalid args `<key>` for command `<name>`: <reader's description>"
#pragma once
#include <span>
#include <string_view>

#include "app/command_env.hpp"
#include "platform/shell/shell.hpp"

namespace lumra {

enum class CommandMode {
  main,  // answered on the calling (main) thread before the dispatcher returns
  task,  // arguments and the steps without I/O on a worker, blocking work on the blocking pool
};

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
};

// Every known command, in the table's order.
std::span<const CommandInfo> command_table();

// Handles one request from the page. False for an unknown name (exact,
// case-sensitive), without answering; true otherwise. Never waits for a task:
// tasks go to env.runtime (run inline when it is null, as in tests).
bool command_dispatcher(shell::Request request, const CommandEnv& env);

}  // namespace lumra
