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
#include <variant>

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

// A task body cut where its work changes place, so that nothing which needs no
// I/O ever waits for a blocking thread: the first step runs on a worker and
// either answers at once (argument checks, refusals, guards), hands the rest
// to the blocking pool (database, files, processes), or waits for the start-up
// hand-over without holding any thread and then takes its next step.
struct TaskStep {
  using Blocking = std::function<CommandResult()>;
  using AfterHandover = std::function<TaskStep()>;
  std::variant<CommandResult, Blocking, AfterHandover> next;

  static TaskStep answer(CommandResult result) { return {std::move(result)}; }
  static TaskStep blocking(Blocking rest) { return {std::move(rest)}; }
  static TaskStep after_handover(AfterHandover rest) { return {std::move(rest)}; }
};

// Takes every step on the calling thread, waiting where the runtime would not
// hold a thread: for calling a task body directly (tools, tests).
CommandResult run_steps_here(const CommandEnv& env, TaskStep step);

}  // namespace lumra
