#include "platform/url_opener.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_mask.hpp"

extern char** environ;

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
  std::string program = handler.string();
  std::string argument(url);
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  // The handler (a browser it starts) creates the user's files with the
  // user's own mask, not the program's private one; posix_spawn cannot set
  // a mask, so the child is forked. The pipe carries an exec failure back.
  const std::optional<mode_t> mask = started_file_mask();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(name + ": " + os_error(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(name + ": " + os_error(error));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: the parent has threads.
    if (mask) ::umask(*mask);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGXFSZ, &defaults, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in >= 0 && out >= 0 && ::dup2(in, 0) == 0 && ::dup2(out, 1) == 1 && ::dup2(out, 2) == 2) {
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != report[1]) ::close(fd);
      ::close_range(1024, ~0U, 0);
      ::execv(program.c_str(), argv.data());
    }
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(name + ": " + os_error(errno));
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) return std::unexpected(name + ": " + os_error(exec_error));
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
