// Users, access modes and the audit list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

CommandResult settings_save_users(const CommandEnv& env, const Pripojeni& conn, const std::vector<UserState>& users);
CommandResult settings_get_access(const CommandEnv& env, const Pripojeni& conn, const std::string& login);
CommandResult settings_save_access(const CommandEnv& env, const Pripojeni& conn, const std::string& login,
                                   const std::string& mode, const std::vector<std::int32_t>& profiles);
CommandResult settings_list_audit(const CommandEnv& env, const Pripojeni& conn);

}  // namespace lumra::cmd
