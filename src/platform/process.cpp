#include "platform/process.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/signals.hpp"

extern char** environ;

namespace lumra::platform {

namespace {

constexpr std::size_t kCaptureLimit = 1 << 20;

std::string os_error(int code) { return std::system_category().message(code); }

using Fd = UniqueFd;

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

std::expected<std::pair<Fd, Fd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
}

std::vector<char*> make_argv(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void append_limited(std::string& to, const char* data, std::size_t n) {
  if (to.size() >= kCaptureLimit) return;
  to.append(data, std::min(n, kCaptureLimit - to.size()));
}

// Reads every pipe to its end, so none can fill up while another is read.
// Descriptor 3's data goes to its sink; a sink that answers false kills the
// program and its pipe is read on to the end and dropped.
void drain(Fd& out, Fd& err, Fd& extra, const DescriptorSink* sink, pid_t pid, ProcessOutput& result) {
  char buf[65536];
  bool sink_open = sink != nullptr;
  while (out.get() >= 0 || err.get() >= 0 || extra.get() >= 0) {
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {extra.get(), POLLIN, 0}};
    int r = ::poll(fds, 3, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out : i == 1 ? err : extra;
      ssize_t n = ::read(fd.get(), buf, i == 2 ? sizeof buf : 8192);
      if (n > 0) {
        if (i == 2) {
          if (sink_open && !(*sink)(std::string_view(buf, static_cast<std::size_t>(n)))) {
            sink_open = false;
            ::kill(pid, SIGKILL);
          }
        } else {
          append_limited(i == 0 ? result.standard_output : result.standard_error, buf, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || errno != EINTR) {
        fd.reset();
      }
    }
  }
}

std::expected<ProcessOutput, std::string> run(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments, const DescriptorSink* sink) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(os_error(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(os_error(err_pipe.error()));
  std::pair<Fd, Fd> extra_pipe;
  if (sink != nullptr) {
    auto made = make_pipe();
    if (!made) return std::unexpected(os_error(made.error()));
    extra_pipe = std::move(*made);
    // dup2 onto its own number would keep close-on-exec: move it off 3 first.
    if (extra_pipe.second.get() == 3) {
      int moved = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
      if (moved < 0) return std::unexpected(os_error(errno));
      extra_pipe.second = Fd(moved);
    }
  }

  FileActions actions;
  if (!actions.ok()) return std::unexpected(os_error(ENOMEM));
  int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), out_pipe->second.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err_pipe->second.get(), 2);
  if (rc == 0 && sink != nullptr) rc = posix_spawn_file_actions_adddup2(actions.get(), extra_pipe.second.get(), 3);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), sink != nullptr ? 4 : 3);
  if (rc != 0) return std::unexpected(os_error(rc));

  ChildSignals signals;
  if (signals.error() != 0) return std::unexpected(os_error(signals.error()));
  auto argv = make_argv(program, arguments);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), signals.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error(rc));

  out_pipe->second.reset();
  err_pipe->second.reset();
  extra_pipe.second.reset();
  ProcessOutput result;
  drain(out_pipe->first, err_pipe->first, extra_pipe.first, sink, pid, result);
  result.exit_code = wait_for(pid);
  return result;
}

}  // namespace

std::expected<ProcessOutput, std::string> run_and_capture(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments) {
  return run(program, arguments, nullptr);
}

std::expected<ProcessOutput, std::string> run_and_capture(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const DescriptorSink& descriptor3) {
  return run(program, arguments, &descriptor3);
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const EnvironmentAdditions& additions) {
  std::vector<std::string> added;
  added.reserve(additions.size());
  for (const auto& [name, value] : additions) added.push_back(name + "=" + value);

  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& a : additions) replaced = replaced || a.first == name;
    if (!replaced) envp.push_back(*e);
  }
  for (auto& a : added) envp.push_back(a.data());
  envp.push_back(nullptr);

  FileActions actions;
  if (!actions.ok()) return std::unexpected(os_error(ENOMEM));
  int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc != 0) return std::unexpected(os_error(rc));

  ChildSignals signals;
  if (signals.error() != 0) return std::unexpected(os_error(signals.error()));
  auto argv = make_argv(program, arguments);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), signals.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  return {};
}

}  // namespace lumra::platform
