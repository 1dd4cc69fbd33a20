// The self-update commands until their module is wired in.
#pragma once
#include <optional>
#include <string>

#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

// Task.
CommandResult run_exe_update(const CommandEnv& env, const std::string& url, const std::string& signature,
                             const std::optional<Pripojeni>& conn);
// Synchronous (main thread): the continuation credentials or null.
CommandResult setup_pokracovani(const CommandEnv& env);

}  // namespace lumra::cmd
