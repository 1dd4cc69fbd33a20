// What a command body gets besides its own arguments, and what it answers.
// Bodies live in namespace lumra::cmd under the command's name, take the
// parsed arguments as plain values and never touch the window toolkit.
// A body runs on the main thread (synchronous commands) or on a runtime
// thread (tasks); it follows AppState's locking rule (app_state.hpp).
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"

namespace lumra {

class Runtime;

// Success: the JSON answer (null for commands without a result). Failure: the
// text the page's call is rejected with.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

struct CommandEnv {
  StateHandle state;
  std::filesystem::path exe_folder;  // where Lumra.ini and Tramor.INI are looked for
  Runtime* runtime = nullptr;        // null in tests
  // Ends the shell's event loop with an exit code; callable from any thread.
  std::function<void(int)> request_exit;
};

// The failure text of a command whose body is not built yet.
std::string not_yet_available(std::string_view command);

}  // namespace lumra
