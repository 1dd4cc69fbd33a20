// The two self-update commands; their work is the update module's (admin/exe_update.hpp).
#pragma once
#include <optional>
#include <string>

#include "app/command_env.hpp"
#include "core/records.hpp"

namespace lumra::cmd {

// Task.
CommandResult run_exe_update(const CommandEnv& env, const std::string& url, const std::string& signature,
                             const std::optional<Pripojeni>& conn);
// Synchronous (main thread): the continuation credentials or null.
CommandResult setup_pokracovani(const CommandEnv& env);

}  // namespace lumra::cmd
