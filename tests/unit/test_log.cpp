#include <gtest/gtest.h>

#include "base/log.hpp"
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

}  // namespace
}  // namespace lumra
