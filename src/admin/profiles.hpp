// Access profiles.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

CommandResult settings_list_profiles(const CommandEnv& env, const Pripojeni& conn);
CommandResult settings_get_profile_tables(const CommandEnv& env, const Pripojeni& conn, std::int32_t id);
CommandResult settings_save_profile(const CommandEnv& env, const Pripojeni& conn, std::int32_t id,
                                    const std::string& nazev, const std::string& typ,
                                    const std::vector<std::string>& tables);
CommandResult settings_delete_profile(const CommandEnv& env, const Pripojeni& conn, std::int32_t id);

}  // namespace lumra::cmd
