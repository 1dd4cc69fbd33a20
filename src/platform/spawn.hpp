// Starting the program again as a process of its own.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumra::platform {

// Starts `executable` with `args` (after argv[0], which is the executable's
// path) in a new session, with standard input, output and error on /dev/null
// and this process's environment. Nothing waits for it. The error is the
// system's text.
std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args);

}  // namespace lumra::platform
