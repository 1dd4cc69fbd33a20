#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptors.hpp"
#include "platform/file_mask.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/spawn.hpp"
#include "platform/url_opener.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

// "ignored" or "default": SIGXFSZ in a SigIgn line of /proc/<pid>/status.
std::string disposition_in(const std::string& status_line) {
  auto colon = status_line.find(':');
  if (colon == std::string::npos) return "unreadable: " + status_line;
  std::uint64_t mask = std::stoull(status_line.substr(colon + 1), nullptr, 16);
  return (mask >> (SIGXFSZ - 1)) & 1 ? "ignored" : "default";
}

// The program ignores the file-size signal for itself; programs it starts get
// the default back, so they behave as they would started by the user.
TEST(FileSizeSignal, IgnoredByTheProgramNotByWhatItStarts) {
  test::TempDir dir;
  const auto out = dir / "status";
  auto answer = test::in_child([&] {
    platform::ignore_file_size_signal();
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    std::string self = now.sa_handler == SIG_IGN ? "ignored" : "default";
    auto run = platform::run_and_capture("/bin/sh", {"-c", "grep '^SigIgn' /proc/self/status"});
    std::string captured = run ? disposition_in(run->standard_output) : run.error();
    auto started = platform::start_detached(
        "/bin/sh", {"-c", "grep '^SigIgn' /proc/self/status > \"$1.part\" && mv \"$1.part\" \"$1\"", "sh", out},
        {});
    if (!started) return self + " " + captured + " " + started.error();
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return self + " " + captured + " " + disposition_in(dir.read("status"));
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "ignored default default");
}

// Every way the program starts another one gives it what the user's own
// start would: the descriptor limit and file mask the program itself started
// with (not the limit it raised for its connections, nor its private mask),
// no signal ignored or blocked, and none of the program's descriptors beyond
// its standard ones.
TEST(StartedPrograms, GetTheStartingLimitsAndNothingOfOurs) {
  test::TempDir dir;
  const std::string probe =
      "{ ulimit -n; umask; grep -E '^Sig(Ign|Blk)' /proc/self/status | tr -d '\\t'; ls /proc/self/fd | tr '\\n' ' '; "
      "echo; } > \"$1.part\" 2>&1 && mv \"$1.part\" \"$1\"";
  // Signals 32 and 33 belong to the C library, which sets them up itself in
  // every program it starts; what else is ignored or blocked is our doing.
  auto ours = [](std::string text) {
    for (const std::string field : {"SigIgn:", "SigBlk:"}) {
      auto at = text.find(field);
      if (at == std::string::npos) continue;
      const std::uint64_t mask = std::stoull(text.substr(at + field.size(), 16), nullptr, 16) & ~0x180000000ull;
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(mask));
      text.replace(at + field.size(), 16, hex);
    }
    return text;
  };
  const auto handler = dir.write("handler.sh", "#!/bin/sh\n" + probe + "\n");
  ::chmod(handler.c_str(), 0755);
  auto wait_for = [&](const std::string& name) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir / name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(dir / name) ? ours(dir.read(name)) : "[nothing written]";
  };
  auto answer = test::in_child([&] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1024) return std::string("[hard limit too low to test]");
    limit.rlim_cur = 512;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("[cannot lower the limit]");
    platform::raise_descriptor_limit();
    ::umask(022);
    platform::make_created_files_private();
    platform::ignore_file_size_signal();
    ::signal(SIGPIPE, SIG_IGN);  // as GLib and GTK do
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    const int high = ::fcntl(leaked, F_DUPFD, 700);     // above the starting limit
    std::string out;
    auto run = platform::run_and_capture("/bin/sh", {"-c", probe, "sh", (dir / "run").string()});
    out += run ? "run: " + wait_for("run") : "run: " + run.error() + "\n";
    auto started = platform::start_detached("/bin/sh", {"-c", probe, "sh", (dir / "started").string()}, {});
    out += started ? "started: " + wait_for("started") : "started: " + started.error() + "\n";
    auto spawned = platform::spawn_detached("/bin/sh", {"-c", probe, "sh", (dir / "spawned").string()});
    out += spawned ? "spawned: " + wait_for("spawned") : "spawned: " + spawned.error() + "\n";
    auto opened = platform::open_url_with(handler, (dir / "opened").string());
    out += opened ? "opened: " + wait_for("opened") : "opened: " + opened.error() + "\n";
    ::close(leaked);
    ::close(high);
    return out;
  });
  ASSERT_TRUE(answer.has_value());
  // What the shell itself holds open: its standard descriptors (and, for
  // ls, the folder it lists); the probe's own redirection is 1.
  const std::string expected_each = "512\n0022\nSigBlk:0000000000000000\nSigIgn:0000000000000000\n0 1 2 3 \n";
  EXPECT_EQ(*answer, "run: " + expected_each + "started: " + expected_each + "spawned: " + expected_each +
                         "opened: " + expected_each);
}

}  // namespace
}  // namespace lumra
