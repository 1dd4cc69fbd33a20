// The process's file-descriptor budget (RLIMIT_NOFILE). Database connections
// are the program's big spender: each one open holds its socket and the
// driver's wake-up descriptor for as long as its query runs, so the number that may
// run at once is sized from what this module reports.
#pragma once
#include <sys/resource.h>

#include <cstddef>
#include <optional>

namespace lumra::platform {

// Raises the soft limit to the hard limit (the common soft limit of 1,024 is
// far below what a busy session needs, and the hard limit is there to be
// used). Answers the soft limit in force afterwards; when the limit cannot be
// read or raised, the one in force.
std::size_t raise_descriptor_limit();

// The limit as it was before raise_descriptor_limit() first changed it, for
// the programs this one starts; none when it was never raised.
std::optional<rlimit> descriptor_limit_at_start();

// The soft limit in force now (a very large or unlimited one reads as a large
// finite number).
std::size_t descriptor_limit();

// Descriptors this process holds open now (/proc/self/fd); 0 when it cannot
// tell.
std::size_t open_descriptors();

}  // namespace lumra::platform
