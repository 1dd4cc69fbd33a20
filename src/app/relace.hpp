// Sessions: start info, login, logout and the administrator status.
#pragma once
#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

// Synchronous (main thread).
CommandResult get_start_info(const CommandEnv& env);
CommandResult session_logout(const CommandEnv& env);
// Tasks.
CommandResult session_login(const CommandEnv& env, const Pripojeni& conn);
CommandResult admin_status(const CommandEnv& env);

}  // namespace lumra::cmd
