#include "platform/user_name.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.hpp"

namespace lumra::platform {

std::string user_name() {
  constexpr const char* kUnknown = "Unknown";
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return kUnknown;
    std::string name(found->pw_name);
    if (name.empty() || !is_valid_utf8(name)) return kUnknown;
    return name;
  }
}

}  // namespace lumra::platform
