#include "platform/page_restarts.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace lumra::platform {

int take_failed_page_starts() {
  const char* text = std::getenv(kFailedPageStartsVariable);
  int count = 0;
  if (text != nullptr) {
    std::string_view value(text);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (ec != std::errc() || end != value.data() + value.size() || count < 0 || count > 1000) count = 0;
    ::unsetenv(kFailedPageStartsVariable);
  }
  return count;
}

std::string failed_page_starts_entry(int count) {
  return std::string(kFailedPageStartsVariable) + "=" + std::to_string(count);
}

bool is_page_process_launch_failure(std::string_view message) {
  for (std::string_view start : {"readPIDFromPeer:", "Failed to read pid from child process",
                                 "Failed to create pid socket wrapper", "Unable to spawn a new child process",
                                 "Spawned process died immediately"})
    if (message.starts_with(start)) return true;
  return false;
}

}  // namespace lumra::platform
