// Per-user display settings and opening external links.
#pragma once
#include <string>

#include "app/command_env.hpp"

namespace lumra::cmd {

CommandResult get_user_settings(const CommandEnv& env);
CommandResult save_user_settings(const CommandEnv& env, const std::string& theme, const std::string& font_size);
CommandResult open_external(const CommandEnv& env, const std::string& url);

}  // namespace lumra::cmd
