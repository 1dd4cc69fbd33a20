/*
 * Forks a child that runs a test body under the limits in ChildLimits and passes the body's text
 * back through a pipe. The parent reads that pipe to its end, then reaps the child and turns the
 * way it ended into either the text or a bracketed description. Exit codes 3 and 4 are the child's
 * own reports that it could not drop privileges or could not set a limit.
 */
#include "support/child.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace lumra::test {

bool address_space_cap_unavailable() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

std::optional<std::string> in_child(const std::function<std::string()>& body, const ChildLimits& limits) {
  int fds[2];
  if (::pipe(fds) != 0) return "[no pipe]";
  pid_t pid = ::fork();
  if (pid < 0) return "[no fork]";
  if (pid == 0) {
    ::close(fds[0]);
    // setgroups comes before setgid, and setgid before setuid, because after setuid the process
    // could no longer change its groups or group id; with no also_in_group, setgroups gets count 0
    // and the child keeps no supplementary group.
    if (limits.unprivileged && ::geteuid() == 0) {
      const gid_t extra = limits.also_in_group.value_or(kNobody);
      if (::setgroups(limits.also_in_group ? 1 : 0, &extra) != 0 || ::setgid(kNobody) != 0 ||
          ::setuid(kNobody) != 0)
        ::_exit(3);
    }
    if (limits.file_size != RLIM_INFINITY) {
      // Soft and hard limits are set equal, so the body cannot lift the cap itself.
      rlimit limit{limits.file_size, limits.file_size};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    }
    if (limits.address_space != RLIM_INFINITY && !address_space_cap_unavailable()) {
      rlimit limit{limits.address_space, limits.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    }
    ::alarm(limits.seconds);
    // The body runs only after every privilege drop and limit above has succeeded.
    std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent reads to end-of-file before waitpid, so a child writing more than the pipe holds is
  // not left blocked; end-of-file comes once the child's write end closes at its exit.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  if (WIFSIGNALED(status))
    return "[ended by signal " + std::to_string(WTERMSIG(status)) + ": " + ::strsignal(WTERMSIG(status)) + "]";
  // A limit that could not be set shows as "[exit 4]".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "[exit " + std::to_string(WEXITSTATUS(status)) + "]";
  return out;
}

}  // namespace lumra::test
