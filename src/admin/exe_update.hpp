// Self-update: download a signed new executable beside the running one, check
// its minisign signature, swap the files, and start the new version with the
// same arguments, optionally handing an administrator's credentials over.
//
// Files beside the executable P: P + ".nova" (the download, then the new
// executable) and P + ".predchozi" (the replaced executable, kept until the next
// update). All messages are the program's Czech texts with the failing tool's or
// the operating system's text appended.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/records.hpp"

namespace lumra {

inline constexpr std::string_view kUpdateNewSuffix = "nova";
inline constexpr std::string_view kUpdatePreviousSuffix = "predchozi";
inline constexpr const char* kUpdateDownloadTool = "/usr/bin/curl";

// Continuation variables, set only in the environment of a restarted process.
inline constexpr const char* kContinuationUser = "LUMRA_POKRACOVANI_USER";
inline constexpr const char* kContinuationPass = "LUMRA_POKRACOVANI_PASS";
inline constexpr const char* kContinuationWinAuth = "LUMRA_POKRACOVANI_WINAUTH";
inline constexpr const char* kContinuationDatabase = "LUMRA_POKRACOVANI_DATABASE";
// Set to "1" in the environment of every process started by the restart after
// an update: that process must take over the single-instance name from the old
// one (which is about to exit) instead of handing its arguments to it.
inline constexpr const char* kReplaceInstanceVariable = "LUMRA_NAHRADIT_INSTANCI";

// The path text followed by "." and `suffix`; the extension stays in place.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// The address must begin with "https://" (exact bytes) and its host text (up to
// the first "/", "?" or "#", port and user part included, nothing decoded) must
// end with `host_suffix`. Answers the Czech refusal otherwise.
std::expected<void, std::string> check_update_address(std::string_view url, std::string_view host_suffix);

// Links `executable` to `previous` (replacing an older previous file in one
// step), then renames `fresh` over `executable`, so the path names a whole
// program, old or new, at every moment; syncs the folder. When `fresh` cannot
// take the path, the program stays, and so does its copy under `previous`.
// A file system that refuses the link (no hard links, or a program file of
// another owner under protected links) gets renames instead: the program to a
// helper name, `fresh` to the path, the program to `previous`; each failure
// puts the program back and keeps an earlier previous file. Answers the Czech
// message of the failing step; when the program cannot be put back either,
// the message goes on to say under which name it is and that it must be
// renamed back to its path (or that the new version kept the path).
std::expected<void, std::string> swap_executable(const std::filesystem::path& executable,
                                                 const std::filesystem::path& fresh,
                                                 const std::filesystem::path& previous);

// Reads the download for its check: up to `size` bytes at `offset`, as pread.
using DownloadReader = std::function<ssize_t(int fd, void* buffer, std::size_t size, off_t offset)>;

// Runs `restart` once after `delay` without waiting for it; answers why it cannot.
using RestartScheduler =
    std::function<std::expected<void, std::string>(std::chrono::milliseconds delay, std::function<void()> restart)>;

// What an update works with; current_update_settings() gives the program's own.
struct UpdateSettings {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // for the restart, without the program's own name
  std::string public_key;
  std::string host_suffix;
  std::uint64_t max_download_bytes = 512ull << 20;
  std::chrono::milliseconds restart_delay{400};
  DownloadReader read_download;       // empty: pread
  RestartScheduler schedule_restart;  // empty: a thread of its own that sleeps
};
UpdateSettings current_update_settings();

// Download, check and swap for `settings.executable`. Blocks for up to the
// download tool's 300 s. The download tool reads no configuration file, speaks
// https only, expands no globs, and is bounded by `max_download_bytes`; its
// redirects are followed one hop at a time, each checked as the page's address
// is, before it is requested. The new file is made fresh (never through what
// was at its name: a symbolic link there refuses the update), written, checked
// (streamed, never held whole), given the program's mode and synced through one
// descriptor. Answers the previous file's path as UTF-8 text (invalid bytes as
// U+FFFD). Whatever fails before the check has passed deletes the download.
std::expected<std::string, std::string> deploy_update(const UpdateSettings& settings, std::string_view url,
                                                      std::string_view signature);

// The same with the default bound and tools; `public_key` is the minisign
// base64 key line.
std::expected<std::string, std::string> deploy_update(const std::filesystem::path& executable, std::string_view url,
                                                      std::string_view signature, std::string_view public_key,
                                                      std::string_view host_suffix);

// The same for the running program: its path taken at start-up and the
// deployment's key and storage suffix.
std::expected<std::string, std::string> deploy_update(std::string_view url, std::string_view signature);

// Starts `executable` with `arguments` (without the program's own name), with the
// replace-instance marker and, when `conn` is given, the four continuation
// variables added to the inherited environment. Does not wait for it.
std::expected<void, std::string> restart_new_version(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     const std::optional<Pripojeni>& conn);

// The same for the running program: its start-up path and its own arguments.
std::expected<void, std::string> restart_new_version(const std::optional<Pripojeni>& conn);

// Ends the application with the given exit code; called from a background thread.
using ExitRequest = std::function<void(int)>;

// Restarts the new version (logging a failure) and then, in every case, calls
// `exit_app(0)`.
void restart_now(const UpdateSettings& settings, const std::optional<Pripojeni>& conn, const ExitRequest& exit_app);

// Blocking: waits `settings.restart_delay`, then restart_now.
void restart_after_update(const UpdateSettings& settings, const std::optional<Pripojeni>& conn,
                          const ExitRequest& exit_app);

// The command body. Blocking (run it on the blocking pool): deploys, and on
// success logs the swap, has `settings.schedule_restart` run restart_now after
// the restart delay without waiting for it, and answers the previous file's
// path. When the restart cannot be set going, the failure is logged, the
// program is asked to end all the same (the next launch is the new version)
// and the answer is "Novou verzi se nepodařilo spustit: …". Only one update
// runs at a time; a second call meanwhile is refused. The way is free again
// however a failed update ends, an exception included (which passes on); after
// a successful swap no further update is accepted: the program is about to end.
std::expected<std::string, std::string> run_exe_update(const UpdateSettings& settings, std::string_view url,
                                                       std::string_view signature,
                                                       const std::optional<Pripojeni>& conn, ExitRequest exit_app);
std::expected<std::string, std::string> run_exe_update(std::string_view url, std::string_view signature,
                                                       const std::optional<Pripojeni>& conn, ExitRequest exit_app);

// The four continuation variables as read from an environment; nullopt stands
// for an absent variable or one that is not valid UTF-8.
struct ContinuationValues {
  std::optional<std::string> user;
  std::optional<std::string> pass;
  std::optional<std::string> win_auth;
  std::optional<std::string> database;
};

// None when the user, the WINAUTH or the database value is missing; otherwise
// the credentials, the password defaulting to empty and winAuth true exactly
// for the value "1".
std::optional<Pripojeni> continuation_from_values(const ContinuationValues& values);

// Call once in main(), after the detached relaunch (whose copy must still see
// the variables) and before any thread starts: reads the continuation variables
// and the replace-instance marker, wipes their values in this process's memory
// and removes them from the environment, and keeps them for setup_pokracovani()
// and started_by_update().
void capture_continuation_from_environment();

// True when the captured environment carried the replace-instance marker "1".
bool started_by_update();

// The body of the synchronous command: the captured credentials, handed out
// once (a later call answers none). Logs that an update is being continued
// whenever it answers credentials; never logs them.
std::optional<Pripojeni> setup_pokracovani();

// The arguments of the running process, without its own name (from
// /proc/self/cmdline, which keeps what the process was started with).
std::vector<std::string> running_process_arguments();

}  // namespace lumra
