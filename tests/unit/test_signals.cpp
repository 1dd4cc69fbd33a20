#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/signals.hpp"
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

}  // namespace
}  // namespace lumra
