#include "platform/url_opener.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"

namespace lumra::platform {

namespace {

constexpr std::string_view kHandlerName = "xdg-open";

std::string os_error(int code) { return std::system_category().message(code); }

// xdg-open's documented exit codes.
std::string exit_code_text(const std::string& handler, int code) {
  switch (code) {
    case 1: return handler + ": Error in command line syntax.";
    case 2: return handler + ": One of the files passed on the command line did not exist.";
    case 3: return handler + ": A required tool could not be found.";
    case 4: return handler + ": The action failed.";
    default: return handler + ": exit code " + std::to_string(code);
  }
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the current folder: never look there.
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<void, std::string> open_url_with(const std::filesystem::path& handler, std::string_view url) {
  const std::string name = handler.filename().string();
  auto started = start_child(ChildProgram{.program = handler, .arguments = {std::string(url)}});
  if (!started) return std::unexpected(name + ": " + os_error(started.error()));
  const pid_t pid = *started;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(name + ": " + os_error(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return std::unexpected(name + ": " + std::string(strsignal(WTERMSIG(status))));
  return std::unexpected(exit_code_text(name, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

std::expected<void, std::string> open_url(std::string_view url) {
  auto handler = find_on_path(kHandlerName);
  if (!handler) return std::unexpected(std::string(kHandlerName) + ": " + os_error(ENOENT));
  return open_url_with(*handler, url);
}

}  // namespace lumra::platform
