// Listing the databases of the server and switching to another one.
#pragma once
#include <string>

#include "app/command_env.hpp"

namespace lumra::cmd {

CommandResult session_list_databases(const CommandEnv& env);
CommandResult session_switch_database(const CommandEnv& env, const std::string& database);

}  // namespace lumra::cmd
