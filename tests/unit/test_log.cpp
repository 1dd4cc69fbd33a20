#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/log.hpp"
#include "platform/signals.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

using test::TempDir;

TEST(LogStamp, UtcAndZeroPadded) {
  EXPECT_EQ(log_stamp(1767596889), "2026-01-05 07:08:09Z");
  EXPECT_EQ(log_stamp(0), "1970-01-01 00:00:00Z");
  EXPECT_EQ(log_stamp(-5), "1970-01-01 00:00:00Z") << "times before 1970 count as 0";
  EXPECT_EQ(log_stamp(951782400), "2000-02-29 00:00:00Z");
  EXPECT_EQ(log_stamp(253402300799), "9999-12-31 23:59:59Z");
}

TEST(LogPath, OnlyWithDebugAndAFolder) {
  TempDir dir;
  EXPECT_EQ(log_path_for(false, dir / "Lumra"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "Lumra")) << "no folder when debugging is off";
  EXPECT_EQ(log_path_for(true, std::nullopt), std::nullopt);
  EXPECT_EQ(log_path_for(true, dir / "Lumra"), dir / "Lumra" / "lumra.log");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Lumra"));
}

TEST(AppendLogLine, RotatesOnlyPastTheLimit) {
  TempDir dir;
  auto file = dir / "lumra.log";
  dir.write("lumra.log", std::string(kLogRotateBytes, 'a'));
  dir.write("lumra.log.1", "older generation");
  append_log_line(file, "x", 0);
  EXPECT_EQ(std::filesystem::file_size(file), kLogRotateBytes + 23) << "exactly the limit is appended to";
  EXPECT_EQ(dir.read("lumra.log.1"), "older generation");

  append_log_line(file, "fresh\nline", 1767596889);
  EXPECT_EQ(dir.read("lumra.log"), "2026-01-05 07:08:09Z fresh\nline\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "lumra.log.1"), kLogRotateBytes + 23);
}

TEST(AppendLogLine, UnwritablePlaceIsIgnored) {
  append_log_line("/nonexistent-folder-for-lumra/lumra.log", "lost", 0);
  SUCCEED();
}

// A log line is never worth a blocked thread or a write elsewhere: a pipe at
// the log's name is not waited for, a link is not written through, and a
// file-size limit loses the line, not the program.
TEST(AppendLogLine, OnlyARegularFileIsAppendedTo) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const TempDir& dir, const TempDir& elsewhere)> make;
    rlim_t file_size;
  } cases[] = {
      {"named pipe", [](const TempDir& dir, const TempDir&) { ASSERT_EQ(::mkfifo((dir / "lumra.log").c_str(), 0600), 0); },
       RLIM_INFINITY},
      {"link to a file",
       [](const TempDir& dir, const TempDir& elsewhere) {
         fs::create_symlink(elsewhere.write("target", "keep\n"), dir / "lumra.log");
       },
       RLIM_INFINITY},
      {"file-size limit", [](const TempDir& dir, const TempDir&) { dir.write("lumra.log", "keep\n"); }, 8},
  };
  for (const auto& c : cases) {
    TempDir dir, elsewhere;
    c.make(dir, elsewhere);
    auto answer = test::in_child(
        [&] {
          platform::ignore_file_size_signal();
          append_log_line(dir / "lumra.log", "a line longer than the limit", 0);
          return std::string("alive");
        },
        {.file_size = c.file_size, .seconds = 20});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "alive") << c.what;
    if (fs::exists(elsewhere / "target")) {
      EXPECT_EQ(elsewhere.read("target"), "keep\n") << c.what;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "lumra.log").c_str(), &st), 0) << c.what;
    if (S_ISREG(st.st_mode)) {
      EXPECT_TRUE(dir.read("lumra.log").starts_with("keep\n")) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumra
