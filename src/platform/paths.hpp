// Where the program lives and where it keeps its per-user files.
#pragma once
#include <filesystem>
#include <optional>

namespace lumra::platform {

// Reads /proc/self/exe once. Call at start-up before any thread: a self-update
// renames the running file, and Linux would follow that rename on a later read.
void init_executable_path();

// The path taken by init_executable_path(); empty when unknown or not yet taken.
const std::filesystem::path& executable_path();

// The folder of the executable; "." when the path is unknown or has no parent.
std::filesystem::path exe_folder();

// The stand-in for %LOCALAPPDATA%: $LOCALAPPDATA when set, else $XDG_DATA_HOME,
// else $HOME/.local/share; none when none of them is set.
std::optional<std::filesystem::path> local_app_data();

// The program's own per-user folder: "Lumra" under local_app_data().
std::optional<std::filesystem::path> lumra_data_folder();

}  // namespace lumra::platform
