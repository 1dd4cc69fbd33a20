// The installation wizard: server lists and installation from the embedded script.
#pragma once
#include <string>
#include <vector>

#include "app/command_env.hpp"
#include "app/records.hpp"

namespace lumra::cmd {

struct InstallRequest {
  std::string token;
  std::string db_user;
  std::string db_pass;
  bool win_auth = false;
  std::string runtime_auth;
  std::string database;
  std::vector<std::string> modules;
  std::vector<UserState> users;
};

CommandResult setup_list_databases(const CommandEnv& env, const std::string& db_user, const std::string& db_pass,
                                   bool win_auth);
CommandResult setup_list_users(const CommandEnv& env, const std::string& db_user, const std::string& db_pass,
                               bool win_auth, const std::string& database);
CommandResult setup_install_db(const CommandEnv& env, const InstallRequest& request);

}  // namespace lumra::cmd
