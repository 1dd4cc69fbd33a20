// The command line: which arguments name the database and the token, and
// whether the process should relaunch itself detached. Option names are
// compared byte for byte.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

struct ParsedArgs {
  std::optional<std::string> database;
  std::optional<std::string> token;
};

// Removes every single quote at both ends, then every double quote at both
// ends of what is left; blanks stay.
std::string trim_quotes(std::string_view text);

// Reads the arguments after the program path (argv[0] is never parsed):
// "--token" V and "--database" V (the last of each wins; "--database" replaces
// a bare name too), other "--" arguments are skipped, and the first bare
// argument that is not empty after trimming is the database.
ParsedArgs parse_args(const std::vector<std::string>& argv);

struct StartupArguments {
  std::optional<std::string> database;
  std::optional<std::string> token;
  bool from_command_line = false;  // parse_args gave a database, even an empty one
};

// parse_args, then each missing value from Lumra.ini's "lumra" section; an
// empty INI value stays missing.
StartupArguments startup_arguments(const std::vector<std::string>& argv, const std::filesystem::path& exe_folder);

// True unless some argument, the program path included, is "--no-detach" or
// "--detached".
bool wants_detached_relaunch(const std::vector<std::string>& argv);

// The arguments of the detached copy: "--detached", then argv from the second on.
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv);

// argv without any "--detached".
std::vector<std::string> without_detached(std::vector<std::string> argv);

}  // namespace lumra
