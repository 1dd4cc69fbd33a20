#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors.hpp"
#include "platform/file_mask.hpp"

extern char** environ;

namespace lumra::platform {

namespace {

// Where the child keeps what it still needs while it places descriptors 0-3.
constexpr int kParkedFrom = 10;

struct Prepared {
  const char* path;
  char* const* argv;
  char* const* envp;
  int sources[4];  // -1: nothing (descriptor 3 stays closed)
  int report;      // the write end of the pipe that carries an exec failure
  bool new_session;
};

[[noreturn]] void fail_in_child(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the child between fork and exec, where only system calls are safe.
[[noreturn]] void become(const Prepared& p) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &standard, nullptr);  // some refuse: fine
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (p.new_session && ::setsid() < 0) fail_in_child(p.report, errno);

  // Out of the way first, so placing one never overwrites another.
  int report = ::fcntl(p.report, F_DUPFD_CLOEXEC, kParkedFrom);
  if (report < 0) fail_in_child(p.report, errno);
  int parked[4];
  for (int i = 0; i < 4; ++i) {
    parked[i] = p.sources[i] < 0 ? -1 : ::fcntl(p.sources[i], F_DUPFD_CLOEXEC, kParkedFrom);
    if (p.sources[i] >= 0 && parked[i] < 0) fail_in_child(report, errno);
  }
  for (int i = 0; i < 4; ++i) {
    if (parked[i] < 0) {
      (void)::close(i);
    } else if (::dup2(parked[i], i) < 0) {  // the copy is not close-on-exec
      fail_in_child(report, errno);
    }
  }
  // Everything above the four, but the report, which goes with the exec.
  if (::dup2(report, 4) < 0 || ::fcntl(4, F_SETFD, FD_CLOEXEC) < 0) fail_in_child(report, errno);
  report = 4;
  ::closefrom(5);
  restore_started_limits();
  ::execve(p.path, p.argv, p.envp);
  fail_in_child(report, errno);
}

}  // namespace

void restore_started_limits() {
  if (auto limit = descriptor_limit_at_start()) (void)::setrlimit(RLIMIT_NOFILE, &*limit);
  if (auto mask = started_file_mask()) (void)::umask(*mask);
}

std::expected<pid_t, int> start_child(const ChildProgram& child) {
  // Everything the child needs is made here: after the fork it may only make
  // system calls.
  const std::string path = child.program.string();
  std::vector<char*> argv;
  argv.reserve(child.arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : child.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (child.environment) {
    envp.reserve(child.environment->size() + 1);
    for (const auto& e : *child.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device < 0) return std::unexpected(errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(null_device);
    return std::unexpected(error);
  }
  Prepared p{path.c_str(), argv.data(), child.environment ? envp.data() : environ, {}, report[1],
             child.new_session};
  for (int i = 0; i < 4; ++i)
    p.sources[i] = child.descriptors[i] != kNoDescriptor ? child.descriptors[i] : i < 3 ? null_device : -1;

  const pid_t pid = ::fork();
  if (pid == 0) become(p);
  const int fork_error = errno;
  ::close(report[1]);
  ::close(null_device);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  // The report's end closes with the exec; a number on it is the failure.
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  return pid;
}

}  // namespace lumra::platform
