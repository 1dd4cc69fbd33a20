// The process helpers the self-update starts its download tool and the new
// version with.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace lumra::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The shell writes "out" with no newline to standard output and "err\n" to standard error, then
// exits 7; the result keeps the two streams apart and reports the exit code as it was given.
TEST(RunAndCapture, ExitCodeAndBothStreams) {
  auto r = run_and_capture("/bin/sh", {"-c", "printf out; printf 'err\\n' >&2; exit 7"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->standard_output, "out");
  EXPECT_EQ(r->standard_error, "err\n");
}

// Each argument reaches echo as one word, unchanged: no variable expansion, no splitting of "a b",
// no command substitution and no quote removal. echo joins them with single spaces and adds a
// newline.
TEST(RunAndCapture, ArgumentsAreNotReadByAShell) {
  auto r = run_and_capture("/bin/echo", {"$HOME", "a b", ";", "`id`", "'q'"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->standard_output, "$HOME a b ; `id` 'q'\n");
}

// cat reads standard input until end of file, so a prompt return with code 0 and no output shows
// that the child's input is empty rather than the test runner's own.
TEST(RunAndCapture, StandardInputIsEmpty) {
  auto r = run_and_capture("/bin/cat", {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->standard_output, "");
}

// The test passes only if both pipes are drained while the child runs: 300000 bytes go to standard
// error before any byte goes to standard output.
TEST(RunAndCapture, LargeOutputOnBothStreamsDoesNotBlock) {
  // Each stream far beyond a pipe's buffer; the error stream first.
  auto r = run_and_capture("/bin/sh", {"-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->standard_error.size(), 300000u);
  EXPECT_EQ(r->standard_output.size(), 300000u);
}

// The shell kills itself with signal 9. The helper reports a death by signal as 128 plus the
// signal number, here 137, and not as an error.
TEST(RunAndCapture, KilledProgramIsAFailureCode) {
  auto r = run_and_capture("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 128 + 9);
}

// A program that cannot start is an error rather than a result, and its text is the system's
// message: a missing path gives ENOENT's text, and a plain file without execute permission gives
// EACCES's.
TEST(RunAndCapture, ProgramThatCannotStart) {
  TempDir dir;
  auto r = run_and_capture(dir / "missing", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
  auto plain = dir.write("plain", "not a program");
  auto p = run_and_capture(plain, {});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), "Permission denied");
}

// The sink gets what the child writes to descriptor 3, piece by piece, and returns true to go on.
// " and 4" is printed only if a descriptor above 3 reaches the child, so the exact standard output
// shows that none does.
TEST(RunAndCapture, DescriptorThreeGoesToItsSink) {
  std::string got;
  auto r = run_and_capture("/bin/sh", {"-c", "printf body >/dev/fd/3; printf out; [ -e /proc/$$/fd/4 ] && printf ' and 4'; exit 0"},
                           [&got](std::string_view piece) {
                             got += piece;
                             return true;
                           });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(got, "body");
  EXPECT_EQ(r->standard_output, "out") << "descriptor 3 only, nothing above it";
}

// The sink returns false once it holds 1000000 bytes. The endless writer is then killed, which
// shows as 128 + 9. The count may pass the mark by up to one piece.
TEST(RunAndCapture, SinkThatHasEnoughEndsTheProgram) {
  std::size_t got = 0;
  auto r = run_and_capture("/bin/sh", {"-c", "while :; do head -c 65536 /dev/zero >&3; done"},
                           [&got](std::string_view piece) {
                             got += piece.size();
                             return got < 1000000;
                           });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, 128 + 9);
  EXPECT_GE(got, 1000000u);
}

// The inherited variable stays, the given value replaces the inherited one, and the added value
// keeps its '=' and its space.
TEST(StartDetached, AddsToTheInheritedEnvironment) {
  TempDir dir;
  auto out = dir / "env.txt";
  ::setenv("LUMRA_TEST_INHERITED", "kept", 1);
  ::setenv("LUMRA_TEST_REPLACED", "old", 1);
  auto r = start_detached(
      "/bin/sh",
      {"-c", "printf '%s|%s|%s' \"$LUMRA_TEST_INHERITED\" \"$LUMRA_TEST_REPLACED\" \"$LUMRA_TEST_ADDED\" > \"$0.part\" && mv \"$0.part\" \"$0\"",
       out.string()},
      {{"LUMRA_TEST_REPLACED", "new"}, {"LUMRA_TEST_ADDED", "a=b c"}});
  ::unsetenv("LUMRA_TEST_INHERITED");
  ::unsetenv("LUMRA_TEST_REPLACED");
  ASSERT_TRUE(r.has_value()) << r.error();
  // start_detached does not wait for the child. The child therefore writes a ".part" name and
  // renames it, and this loop polls up to 1000 times at 10 ms for the final name.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(dir.read("env.txt"), "kept|new|a=b c");

  // A missing program fails at start with the system's message, as run_and_capture does.
  auto missing = start_detached(dir / "missing", {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace lumra::platform
