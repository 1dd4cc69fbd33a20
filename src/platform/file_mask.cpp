#include "platform/file_mask.hpp"

#include <sys/stat.h>

namespace lumra::platform {

namespace {

// Set once in main() before any thread, only read afterwards.
mode_t g_started_mask = 022;
bool g_taken = false;

}  // namespace

void make_created_files_private() {
  const mode_t old = ::umask(077);
  if (!g_taken) g_started_mask = old;
  g_taken = true;
  ::umask(old | 077);
}

std::optional<mode_t> started_file_mask() {
  if (!g_taken) return std::nullopt;
  return g_started_mask;
}

}  // namespace lumra::platform
