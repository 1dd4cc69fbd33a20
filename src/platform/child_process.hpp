// Starting another program as the user would have started it: by absolute
// path with an argument vector (never through a shell), with every signal at
// its default disposition and none blocked, with the descriptor limit and the
// file mode creation mask this program started with (not the limit it raised
// for its own connections, which a program that closes every possible
// descriptor, or uses select(), would pay for, nor the private mask it keeps
// for its own files: a browser the URL handler starts saves the user's files),
// and with no descriptor of this program's beyond the ones named here.
// The one place the program starts processes: curl, the URL handler, its own
// relaunch and restart all come through here.
#pragma once
#include <sys/types.h>

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra::platform {

// A descriptor slot of the child left on /dev/null (standard input, output,
// error) or not open at all (descriptor 3).
inline constexpr int kNoDescriptor = -1;

struct ChildProgram {
  std::filesystem::path program{};
  std::vector<std::string> arguments{};                 // after the program itself
  std::optional<std::vector<std::string>> environment{};  // "NAME=value"; none: this process's
  // What the child's descriptors 0, 1, 2 and 3 are: one of this process's
  // descriptors (it may be close-on-exec), or kNoDescriptor.
  std::array<int, 4> descriptors{kNoDescriptor, kNoDescriptor, kNoDescriptor, kNoDescriptor};
  bool new_session = false;  // a session (and process group) of its own
};

// Puts back the descriptor limit and the file mask this process started
// with, for the program about to be executed in its place. Only system calls:
// safe between fork and exec.
void restore_started_limits();

// Starts the program and answers its process id; the caller waits for it or
// not. The error number of the failure when it cannot be started (the
// program missing or not executable included). Safe to call from any thread.
std::expected<pid_t, int> start_child(const ChildProgram& child);

}  // namespace lumra::platform
