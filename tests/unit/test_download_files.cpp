#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/download_files.hpp"
#include "support/temp_dir.hpp"

namespace lumra::platform {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFiles, AWorkingFolderIsPrivateAndNamesItsReservation) {
  test::TempDir dir;
  const fs::path reserved = dir.write("faktura.pdf", "");
  ::chmod(reserved.c_str(), 0600);  // as the program reserves it
  auto staging = make_staging_folder(reserved);
  ASSERT_TRUE(staging.has_value());
  EXPECT_TRUE(staging->path.filename().string().starts_with(".lumra-stahovani-"));
  struct stat st {};
  ASSERT_EQ(::stat(staging->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The finished file takes the reservation's place and mode.
  const fs::path staged = staging->path / "faktura.pdf";
  dir.write(fs::relative(staged, dir.path()).string(), "%PDF");
  ::chmod(staged.c_str(), 0644);
  ASSERT_TRUE(settle_download(staged, reserved).has_value());
  ASSERT_EQ(::stat(reserved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.read("faktura.pdf"), "%PDF");
}

// What a run cut short left: its working folders go, and the files they
// reserved while these are still empty; nothing else.
TEST(DownloadFiles, TheSweepRemovesWhatACutRunLeftAndNothingElse) {
  test::TempDir dir;
  const fs::path empty = dir.write("prazdny.csv", "");
  const fs::path full = dir.write("plny.csv", "data");
  auto for_empty = make_staging_folder(empty);
  auto for_full = make_staging_folder(full);
  ASSERT_TRUE(for_empty && for_full);
  dir.write(fs::relative(for_empty->path / "prazdny.csv", dir.path()).string(), "half");
  // Their program has ended: their locks are gone.
  for_empty->lock.reset();
  for_full->lock.reset();
  // A reservation naming a path elsewhere is not followed.
  const fs::path outside = dir.write("jinde/cizi.txt", "");
  const fs::path odd = dir.path() / ".lumra-stahovani-odd";
  fs::create_directory(odd);
  dir.write(".lumra-stahovani-odd/.rezervace", "../jinde/cizi.txt");
  // Neither a link nor another name is taken for a working folder.
  fs::create_directory_symlink(dir.path() / "jinde", dir.path() / ".lumra-stahovani-link");
  const fs::path other = dir.write("lumra-stahovani-x/keep.txt", "keep");
  const fs::path leftover_empty = dir.write("stazeny.txt", "");

  sweep_unfinished_downloads(dir.path());

  EXPECT_FALSE(fs::exists(for_empty->path));
  EXPECT_FALSE(fs::exists(for_full->path));
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(full));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / ".lumra-stahovani-link")));
  EXPECT_TRUE(fs::exists(dir.path() / "jinde"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(leftover_empty));
}

// A download under way in another running instance (two run at once without
// a session bus) is no leftover: its folder and reserved file stay until
// that program lets them go.
TEST(DownloadFiles, TheSweepLeavesADownloadUnderWay) {
  test::TempDir dir;
  const fs::path reserved = dir.write("export.csv", "");
  auto running = make_staging_folder(reserved);
  ASSERT_TRUE(running);
  dir.write(fs::relative(running->path / "export.csv", dir.path()).string(), "half");
  sweep_unfinished_downloads(dir.path());
  EXPECT_TRUE(fs::exists(running->path / "export.csv"));
  EXPECT_TRUE(fs::exists(reserved));
  running->lock.reset();
  sweep_unfinished_downloads(dir.path());
  EXPECT_FALSE(fs::exists(running->path));
  EXPECT_FALSE(fs::exists(reserved));
}

// Another program between making its working folder and locking it holds
// the download folder's lock: a sweep leaves the new folder alone, and
// sweeps it once it is a leftover.
TEST(DownloadFiles, TheSweepWaitsForAWorkingFolderBeingMade) {
  test::TempDir dir;
  const fs::path making = dir.path() / ".lumra-stahovani-Novy01";
  fs::create_directory(making);
  {
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    sweep_unfinished_downloads(dir.path());
    EXPECT_TRUE(fs::exists(making));
    ::close(folder);
  }
  sweep_unfinished_downloads(dir.path());
  EXPECT_FALSE(fs::exists(making));
}

// A working folder is made while a sweep of another program holds the
// folder's lock for a moment, and also when something holds it for good.
TEST(DownloadFiles, AWorkingFolderIsMadeWhateverHoldsTheFolder) {
  for (auto held : {std::chrono::milliseconds(100), std::chrono::milliseconds(60'000)}) {
    test::TempDir dir;
    const fs::path reserved = dir.write("a.csv", "");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    std::thread release([folder, held] {
      if (held.count() < 1000) {
        std::this_thread::sleep_for(held);
        ::flock(folder, LOCK_UN);
      }
    });
    auto staging = make_staging_folder(reserved);
    release.join();
    ::close(folder);
    ASSERT_TRUE(staging) << held.count();
    EXPECT_TRUE(fs::exists(staging->path / ".rezervace"));
  }
}

}  // namespace
}  // namespace lumra::platform
