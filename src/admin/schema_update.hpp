// Schema state and migrations of the program's objects.
#pragma once
#include "app/command_env.hpp"

namespace lumra::cmd {

// Synchronous (main thread): the schema version this build requires.
CommandResult setup_required_schema(const CommandEnv& env);
CommandResult get_schema_state(const CommandEnv& env);
CommandResult run_schema_update(const CommandEnv& env);

}  // namespace lumra::cmd
