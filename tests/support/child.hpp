// Runs a piece of a test in a forked child: as the unprivileged user (when the
// tests run as root), under a file-size limit, bounded in time and memory, so
// a body that blocks, grows without end or is killed cannot take the test
// process with it.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace lumra::test {

inline constexpr uid_t kNobody = 65534;

struct ChildLimits {
  bool unprivileged = false;           // drop to kNobody when running as root
  std::optional<gid_t> also_in_group{};  // unprivileged: a member of this group too
  rlim_t file_size = RLIM_INFINITY;    // RLIMIT_FSIZE; the child does not touch SIGXFSZ itself
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS; not applied in sanitizer builds
  unsigned seconds = 60;               // the child is ended by SIGALRM after this
};

// What `body` answered. When the child died instead, a text saying how
// ("[ended by signal 25: File size limit exceeded]"), so it never passes for an
// answer. None only when the child could not become the unprivileged user.
std::optional<std::string> in_child(const std::function<std::string()>& body, const ChildLimits& limits = {});

// True in builds whose sanitizer reserves more address space than any cap.
bool address_space_cap_unavailable();

}  // namespace lumra::test
