// The optional diagnostic log: lumra.log under the program's data folder, one
// UTC-stamped line per message, rotated to lumra.log.1 past 262,144 bytes.
// Never hand it tokens, passwords, connection strings or IPC payloads.
#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// Decides the log path once per process: lumra.log in data_folder (the
// caller passes the program's per-user folder). With debug off, or no data
// folder, file logging stays off for the whole run. Later calls change nothing.
void init_log(bool debug, const std::optional<std::filesystem::path>& data_folder);

// Appends one stamped line when file logging is on; every failure is ignored.
void log_line(std::string_view message);

// The program's convention for its messages: the message and a line feed on
// standard output, then log_line.
void note(std::string_view message);

// Pieces of the above, for tests.
std::optional<std::filesystem::path> log_path_for(bool debug, const std::optional<std::filesystem::path>& data_folder);
std::string log_stamp(std::time_t seconds_since_epoch);  // "2026-01-05 07:08:09Z"
// Appends only to a regular file (created 0600), never through a link or into
// a pipe; a line that cannot be written is lost without a word.
void append_log_line(const std::filesystem::path& file, std::string_view message, std::time_t now);

inline constexpr std::uintmax_t kLogRotateBytes = 262144;

}  // namespace lumra
