// The table catalogue with the global deny list.
#pragma once
#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

CommandResult settings_list_tables(const CommandEnv& env, const Pripojeni& conn);

}  // namespace lumra::cmd
