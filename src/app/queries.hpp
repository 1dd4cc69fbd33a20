// The four guarded query commands. run_sql and run_action_sql answer every
// failure inside their query answer (result, error, error_stage, refusal).
#pragma once
#include <string>

#include "app/command_env.hpp"

namespace lumra::cmd {

CommandResult run_sql(const CommandEnv& env, const std::string& query);
CommandResult run_action_sql(const CommandEnv& env, const std::string& query);
// These two query on the task's own (worker) thread.
CommandResult get_denied_tables(const CommandEnv& env);
CommandResult get_allowed_tables(const CommandEnv& env);

}  // namespace lumra::cmd
