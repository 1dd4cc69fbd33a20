#include "platform/process.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.hpp"

extern char** environ;

namespace lumra::platform {

namespace {

constexpr std::size_t kCaptureLimit = 1 << 20;

std::string os_error(int code) { return std::system_category().message(code); }

using Fd = UniqueFd;

std::expected<std::pair<Fd, Fd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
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
  }

  ChildProgram child{.program = program, .arguments = arguments};
  child.descriptors = {kNoDescriptor, out_pipe->second.get(), err_pipe->second.get(),
                       sink != nullptr ? extra_pipe.second.get() : kNoDescriptor};
  auto started = start_child(child);
  if (!started) return std::unexpected(os_error(started.error()));
  const pid_t pid = *started;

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

  std::vector<std::string> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& a : additions) replaced = replaced || a.first == name;
    if (!replaced) environment.emplace_back(entry);
  }
  for (auto& a : added) environment.push_back(std::move(a));

  ChildProgram child{.program = program, .arguments = arguments, .environment = std::move(environment)};
  child.descriptors = {0, 1, 2, kNoDescriptor};
  auto started = start_child(child);
  if (!started) return std::unexpected(os_error(started.error()));
  return {};
}

}  // namespace lumra::platform
