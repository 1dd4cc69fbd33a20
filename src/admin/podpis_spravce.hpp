// The administrator confirmation and the sysadmin test.
#pragma once
#include <string>

#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

CommandResult settings_is_sysadmin(const CommandEnv& env, const Pripojeni& conn);
CommandResult pamet_podpis(const CommandEnv& env, const Pripojeni& conn, const std::string& vyzva);

}  // namespace lumra::cmd
