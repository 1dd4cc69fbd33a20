#include "platform/spawn.hpp"

#include <cstring>

#include "platform/child_process.hpp"

namespace lumra::platform {

std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args) {
  if (executable.empty()) return std::unexpected(std::string("cesta k programu není známa"));
  auto started = start_child(ChildProgram{.program = executable, .arguments = args, .new_session = true});
  if (!started) return std::unexpected(std::string(std::strerror(started.error())));
  return *started;
}

}  // namespace lumra::platform
