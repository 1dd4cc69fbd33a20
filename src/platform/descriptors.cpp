#include "platform/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <limits>

namespace lumra::platform {

namespace {

// Past this the number only feeds arithmetic; nobody holds a million sockets.
constexpr std::size_t kLargest = 1u << 20;

// Written once, by the first raise, before any thread starts; read by
// whoever starts a program.
std::atomic<bool> g_raised{false};
rlimit g_at_start{};

std::size_t finite(rlim_t value) {
  if (value == RLIM_INFINITY || value > kLargest) return kLargest;
  return static_cast<std::size_t>(value);
}

}  // namespace

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    if (!g_raised.load(std::memory_order_acquire)) {
      g_at_start = limit;
      g_raised.store(true, std::memory_order_release);
    }
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is not accepted as a soft one everywhere: then
    // settle for the kernel's ceiling.
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
      raised.rlim_cur = kLargest;
      (void)setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  return descriptor_limit();
}

std::optional<rlimit> descriptor_limit_at_start() {
  if (!g_raised.load(std::memory_order_acquire)) return std::nullopt;
  return g_at_start;
}

std::size_t descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return finite(limit.rlim_cur);
}

std::size_t open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the directory's own descriptor
}

}  // namespace lumra::platform
