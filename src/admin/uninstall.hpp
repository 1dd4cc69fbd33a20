// Removal of the program's objects from an ERP database.
#pragma once
#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

CommandResult setup_uninstall_db(const CommandEnv& env, const Pripojeni& conn);

}  // namespace lumra::cmd
