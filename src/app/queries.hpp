// The four guarded query commands. run_sql and run_action_sql answer every
// failure inside their query answer (result, error, error_stage, refusal).
//
// Each comes in steps for the runtime (see TaskStep): the guards and every
// refusal that needs no database answer on a worker; the guarded queries
// wait for the start-up hand-over without holding a thread; the lookups and
// the query run on the blocking pool, never on a worker.
#pragma once
#include <string>

#include "app/command_env.hpp"

namespace lumra::cmd {

TaskStep run_sql_steps(const CommandEnv& env, std::string query);
TaskStep run_action_sql_steps(const CommandEnv& env, std::string query);
TaskStep get_denied_tables_steps(const CommandEnv& env);
TaskStep get_allowed_tables_steps(const CommandEnv& env);

// The same, every step on the calling thread (blocks).
CommandResult run_sql(const CommandEnv& env, const std::string& query);
CommandResult run_action_sql(const CommandEnv& env, const std::string& query);
CommandResult get_denied_tables(const CommandEnv& env);
CommandResult get_allowed_tables(const CommandEnv& env);

}  // namespace lumra::cmd
