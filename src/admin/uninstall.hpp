// Removal of the program's objects from an ERP database.
//
// Everything is found by name pattern, so objects of older installations go
// too. Server logins stay: other databases on the server may still use them.
#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command_env.hpp"
#include "core/records.hpp"

namespace lumra {

// The removal statements in the order their dependencies need: the ERP's
// actions that call the program's procedures, procedures, functions, views,
// the foreign keys of the program's tables, the tables, the database users.
extern const std::array<std::string_view, 7> kUninstallStatements;

// Runs the statements one by one, each on its own administrator's connection
// (settings files of exe_folder name the server), stopping at the first
// failure with execute_sql's text. A second run continues where one stopped.
std::expected<void, std::string> drop_schema(const Pripojeni& conn, const std::filesystem::path& exe_folder);

}  // namespace lumra

namespace lumra::cmd {

CommandResult setup_uninstall_db(const CommandEnv& env, const Pripojeni& conn);

}  // namespace lumra::cmd
