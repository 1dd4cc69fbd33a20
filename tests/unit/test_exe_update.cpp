#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <cerrno>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "admin/exe_update.hpp"
#include "support/temp_dir.hpp"

// The swap's failures that no file system offers on demand: while a test sets
// them, this thread's link() fails with the given error and its rename()
// calls go by the plan (0: done, else failed with that error). Other threads,
// and the C++ library's own calls, are not touched.
namespace {
thread_local int t_link_error = 0;
thread_local std::vector<int>* t_rename_plan = nullptr;
}  // namespace

extern "C" int link(const char* from, const char* to) {
  if (t_link_error != 0) {
    errno = t_link_error;
    return -1;
  }
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int rename(const char* from, const char* to) {
  if (t_rename_plan != nullptr && !t_rename_plan->empty()) {
    const int error = t_rename_plan->front();
    t_rename_plan->erase(t_rename_plan->begin());
    if (error != 0) {
      errno = error;
      return -1;
    }
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace lumra {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".t.localhost";  // 12 bytes, like the storage suffix

TEST(ExeUpdatePaths, SuffixIsAppendedToTheWholeName) {
  EXPECT_EQ(path_with_suffix("/opt/Lumra/lumra", "nova"), fs::path("/opt/Lumra/lumra.nova"));
  EXPECT_EQ(path_with_suffix("/opt/Lumra/Lumra.exe", "predchozi"), fs::path("/opt/Lumra/Lumra.exe.predchozi"))
      << "the extension stays";
  // Bytes that are not UTF-8 pass through unchanged.
  EXPECT_EQ(path_with_suffix("/tmp/a\xff", "nova").native(), std::string("/tmp/a\xff.nova"));
}

TEST(ExeUpdateAddress, HttpsAndStorageHostOnly) {
  const std::string not_https = "Adresa aktualizace musí být https.";
  const std::string not_ours = "Adresa aktualizace nevede na naše úložiště.";
  struct Case {
    const char* url;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"https://upd.t.localhost/lumra", ""},
      {"https://upd.t.localhost", ""},
      {"https://upd.t.localhost?v=2", ""},
      {"https://upd.t.localhost#x", ""},
      {"https://user@upd.t.localhost/x", ""},
      {"https://.t.localhost/x", ""},  // exactly the 12-byte suffix
      {"http://upd.t.localhost/lumra", not_https},
      {"HTTPS://upd.t.localhost/lumra", not_https},
      {"https:/", not_https},
      {"", not_https},
      {" https://upd.t.localhost/", not_https},
      {"https://upd.t.localhost:443/lumra", not_ours},  // the port belongs to the host text
      {"https://updt.localhost/lumra", not_ours},       // no dot before the domain
      {"https://evil.example/upd.t.localhost", not_ours},
      {"https://evil.example?.t.localhost", not_ours},
      {"https://upd.t.localhost.evil.example/", not_ours},
      {"https://UPD.T.LOCALHOST/lumra", not_ours},  // nothing is lower-cased
      {"https://upd.t%2Elocalhost/", not_ours},     // nor decoded
      {"https://t.localhost/", not_ours},           // 11 bytes
      {"https:///x", not_ours},
      {"https://", not_ours},
  };
  for (const auto& c : cases) {
    auto r = check_update_address(c.url, kSuffix);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.has_value()) << c.url << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error(), c.expected) << c.url;
    }
  }
}

TEST(ExeUpdateDeploy, RefusedAddressTouchesNothing) {
  TempDir dir;
  auto exe = dir.write("lumra", "old");
  for (const char* url : {"http://upd.t.localhost/lumra", "https://upd.t.localhost:8443/lumra"}) {
    auto r = deploy_update(exe, url, "sig", "key", kSuffix);
    EXPECT_FALSE(r.has_value()) << url;
  }
  EXPECT_FALSE(fs::exists(dir / "lumra.nova"));
  EXPECT_FALSE(fs::exists(dir / "lumra.predchozi"));
  EXPECT_EQ(dir.read("lumra"), "old");
}

TEST(ExeUpdateDeploy, UnknownExecutablePath) {
  auto r = deploy_update(fs::path(), "https://upd.t.localhost/x", "", "", kSuffix);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Neznámá cesta k programu Lumra: ")) << r.error();
  auto s = restart_new_version(fs::path(), {}, std::nullopt);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().starts_with("Neznámá cesta k programu Lumra: ")) << s.error();
}

TEST(ExeUpdateCommand, FailureAnswersItsMessageRestartsNothingAndFreesTheWay) {
  TempDir dir;
  UpdateSettings settings;
  settings.executable = dir.write("lumra", "old");
  settings.host_suffix = std::string(kSuffix);
  bool exit_requested = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = run_exe_update(settings, "http://upd.t.localhost/lumra", "sig", std::nullopt,
                            [&exit_requested](int) { exit_requested = true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Adresa aktualizace musí být https.") << "attempt " << attempt << " is not refused as busy";
  }
  EXPECT_FALSE(exit_requested);
  EXPECT_EQ(dir.read("lumra"), "old");
}

TEST(ExeUpdateSwap, MovesOldAsideAndReplacesAnEarlierPreviousFile) {
  TempDir dir;
  auto exe = dir.write("lumra", "old");
  auto fresh = dir.write("lumra.nova", "new");
  auto prev = dir.write("lumra.predchozi", "older");
  ASSERT_TRUE(swap_executable(exe, fresh, prev).has_value());
  EXPECT_EQ(dir.read("lumra"), "new");
  EXPECT_EQ(dir.read("lumra.predchozi"), "old");
  EXPECT_FALSE(fs::exists(fresh));
}

// When the new file cannot take the program's path, the program stays and the
// copy set aside stays with it: a failed update never costs the way back.
TEST(ExeUpdateSwap, FailedSecondRenameKeepsTheProgramAndThePreviousCopy) {
  for (bool earlier_previous : {false, true}) {
    TempDir dir;
    auto exe = dir.write("lumra", "old");
    if (earlier_previous) dir.write("lumra.predchozi", "older");
    auto r = swap_executable(exe, dir / "lumra.nova", dir / "lumra.predchozi");  // no new file
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Novou verzi se nepodařilo nasadit: No such file or directory")
        << "the error of the failed rename, not of the roll-back";
    EXPECT_EQ(dir.read("lumra"), "old");
    EXPECT_TRUE(fs::is_regular_file(dir / "lumra.predchozi")) << "earlier previous file: " << earlier_previous;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no helper names left";
  }
}

// The copy kept by a failed swap is another name of the running program; the
// next update must still leave exactly the program and one previous file.
TEST(ExeUpdateSwap, UpdateAfterAFailedSwapLeavesNoHelperName) {
  TempDir dir;
  auto exe = dir.write("lumra", "old");
  const auto fresh = dir / "lumra.nova";
  const auto previous = dir / "lumra.predchozi";
  ASSERT_FALSE(swap_executable(exe, fresh, previous).has_value());  // no new file yet
  dir.write("lumra.nova", "new");
  auto r = swap_executable(exe, fresh, previous);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(dir.read("lumra"), "new");
  EXPECT_EQ(dir.read("lumra.predchozi"), "old");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"lumra", "lumra.predchozi"}));
}

TEST(ExeUpdateSwap, OldVersionThatCannotBeMovedAsideStays) {
  // A folder in the previous file's place cannot be deleted while it holds
  // something, and a file cannot be renamed onto it: fails even for root.
  TempDir dir;
  auto exe = dir.write("lumra", "old");
  auto fresh = dir.write("lumra.nova", "new");
  dir.write("lumra.predchozi/keep", "x");
  auto r = swap_executable(exe, fresh, dir / "lumra.predchozi");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Starou verzi se nepodařilo odložit: Is a directory");
  EXPECT_EQ(dir.read("lumra"), "old");
  EXPECT_EQ(dir.read("lumra.nova"), "new");
}

// An ERP launch may come at any moment of the swap: the program's path must
// name a whole program throughout, old or new.
TEST(ExeUpdateSwap, ProgramPathNeverGoesMissing) {
  TempDir dir;
  auto exe = dir.write("lumra", "v0");
  const auto fresh = dir / "lumra.nova";
  const auto previous = dir / "lumra.predchozi";
  std::atomic<bool> stop{false};
  std::atomic<long> looks{0}, missing{0};
  std::thread watcher([&] {
    while (!stop.load()) {
      struct stat st {};
      if (::stat(exe.c_str(), &st) != 0) missing.fetch_add(1);
      looks.fetch_add(1);
    }
  });
  const int swaps = 200;
  for (int i = 1; i <= swaps; ++i) {
    dir.write("lumra.nova", "v" + std::to_string(i));
    auto r = swap_executable(exe, fresh, previous);
    if (!r) {
      ADD_FAILURE() << r.error();
      break;
    }
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(dir.read("lumra"), "v" + std::to_string(swaps));
  EXPECT_EQ(dir.read("lumra.predchozi"), "v" + std::to_string(swaps - 1));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "no helper names left";
}

// A program file of another owner may not be linked under protected links;
// the folder's user can still move it aside and replace it.
TEST(ExeUpdateSwap, ProgramFileThatCannotBeLinkedIsStillSwapped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a program file of another owner";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto folder = dir / "Lumra";
  fs::create_directories(folder);
  auto exe = dir.write("Lumra/lumra", "old");
  auto fresh = dir.write("Lumra/lumra.nova", "new");
  ::chmod(exe.c_str(), 0755);
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown(fresh.c_str(), nobody, nobody), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    ::_exit(swap_executable(exe, fresh, folder / "lumra.predchozi").has_value() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("Lumra/lumra"), "new");
  EXPECT_EQ(dir.read("Lumra/lumra.predchozi"), "old");
}

// Where the program file cannot be linked the swap goes by renames; on every
// way it can fail the program stays at its path and no previous copy is lost.
TEST(ExeUpdateSwap, SwapByRenamesKeepsThePreviousCopyOnEveryFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a program file of another owner";
  const struct {
    const char* what;
    bool fresh;             // a new file to swap in
    bool previous_folder;   // a folder holding something where the previous file goes
    const char* error;      // empty: succeeds
    const char* program;    // at the program's path afterwards
    const char* previous;   // the previous file afterwards
  } cases[] = {
      {"success", true, false, "", "new", "old"},
      {"no new file", false, false, "Novou verzi se nepodařilo nasadit: No such file or directory", "old", "older"},
      {"previous name taken by a folder", true, true, "Starou verzi se nepodařilo odložit: Is a directory", "old",
       nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto folder = dir / "Lumra";
    fs::create_directories(folder);
    auto exe = dir.write("Lumra/lumra", "old");
    ::chmod(exe.c_str(), 0755);
    const auto fresh = folder / "lumra.nova";
    const auto previous = folder / "lumra.predchozi";
    if (c.fresh) dir.write("Lumra/lumra.nova", "new");
    if (c.previous_folder)
      dir.write("Lumra/lumra.predchozi/keep", "x");
    else
      dir.write("Lumra/lumra.predchozi", "older");
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path() != exe) {
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
      }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      auto r = swap_executable(exe, fresh, previous);
      std::string text = r ? "" : r.error();
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string error;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(dir.read("Lumra/lumra"), c.program) << c.what;
    if (c.previous) {
      EXPECT_EQ(dir.read("Lumra/lumra.predchozi"), c.previous) << c.what;
    }
    if (c.previous_folder) {
      EXPECT_EQ(dir.read("Lumra/lumra.predchozi/keep"), "x") << c.what;
    }
    if (*c.error && c.fresh) {
      EXPECT_EQ(dir.read("Lumra/lumra.nova"), "new") << c.what << ": the new file is left";
    }
    const std::size_t expected_names = 2 + (*c.error && c.fresh ? 1 : 0);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
              expected_names)
        << c.what << ": no helper names left";
  }
}

// When the swap fails and the program cannot be put back either, the answer
// says where the program is and what to do; when the new version keeps the
// path, it says that.
TEST(ExeUpdateSwap, AFailedWayBackSaysWhereTheProgramIs) {
  struct Case {
    const char* what;
    std::vector<int> renames;  // the plan of ::rename calls after the program is moved aside
    const char* first;         // the answer begins with this
    const char* at_path;       // the program's path afterwards: "" nothing
    bool stranded;             // the old program only under its helper name
  };
  const std::vector<Case> cases = {
      {"new version and way back refused", {EIO, EROFS}, "Novou verzi se nepodařilo nasadit: Input/output error. "
                                                         "Program se nepodařilo vrátit na jeho místo (Read-only file "
                                                         "system): je teď jen pod jménem ",
       "", true},
      {"previous name and way back refused", {0, EIO, 0, EROFS}, "Starou verzi se nepodařilo odložit: Input/output "
                                                                 "error. Program se nepodařilo vrátit na jeho místo "
                                                                 "(Read-only file system): je teď jen pod jménem ",
       "", true},
      {"previous name refused, new version stays", {0, EIO, EROFS}, "Starou verzi se nepodařilo odložit: "
                                                                    "Input/output error. Nová verze zůstala na místě "
                                                                    "programu (Read-only file system) a stará je pod "
                                                                    "jménem ",
       "new", true},
      {"new version refused, program back", {EIO}, "Novou verzi se nepodařilo nasadit: Input/output error", "old",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto exe = dir.write("lumra", "old");
    auto fresh = dir.write("lumra.nova", "new");
    std::vector<int> plan = c.renames;
    t_link_error = EPERM;  // the way by renames
    t_rename_plan = &plan;
    auto r = swap_executable(exe, fresh, dir / "lumra.predchozi");
    t_link_error = 0;
    t_rename_plan = nullptr;
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.first)) << r.error();
    if (*c.at_path) {
      EXPECT_EQ(dir.read("lumra"), c.at_path);
    } else {
      EXPECT_FALSE(fs::exists(exe));
    }
    // The helper name the program went to, and the answer naming it.
    std::string helper;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("lumra.") && entry.path() != fresh) helper = entry.path();
    if (c.stranded) {
      ASSERT_FALSE(helper.empty());
      EXPECT_EQ(dir.read(fs::path(helper).filename().string()), "old");
      EXPECT_NE(r.error().find(helper), std::string::npos) << r.error();
      if (!*c.at_path) {
        EXPECT_TRUE(r.error().ends_with(" a na " + exe.string() + " žádný program není. Přejmenujte " + helper +
                                        " zpět na " + exe.string() + ", jinak Lumru nepůjde znovu spustit."))
            << r.error();
      }
    } else {
      EXPECT_TRUE(helper.empty()) << helper;
      EXPECT_EQ(r.error(), c.first);
    }
  }
}

TEST(ExeUpdateContinuation, ValuesToCredentials) {
  using V = ContinuationValues;
  struct Case {
    const char* what;
    V values;
    std::optional<Pripojeni> expected;
  } cases[] = {
      {"all four", V{"sa", "h3slo;'\"", "1", "Tramor001"}, Pripojeni{"sa", "h3slo;'\"", true, "Tramor001"}},
      {"winauth 0", V{"sa", "x", "0", "db"}, Pripojeni{"sa", "x", false, "db"}},
      {"winauth word", V{"sa", "x", "true", "db"}, Pripojeni{"sa", "x", false, "db"}},
      {"winauth blank first", V{"sa", "x", " 1", "db"}, Pripojeni{"sa", "x", false, "db"}},
      {"winauth leading zero", V{"sa", "x", "01", "db"}, Pripojeni{"sa", "x", false, "db"}},
      {"no password", V{"sa", std::nullopt, "1", "db"}, Pripojeni{"sa", "", true, "db"}},
      {"empty user and password", V{"", "", "1", ""}, Pripojeni{"", "", true, ""}},
      {"values untrimmed", V{" sa ", " p ", "1", " db "}, Pripojeni{" sa ", " p ", true, " db "}},
      {"no database", V{"sa", "x", "1", std::nullopt}, std::nullopt},
      {"no user", V{std::nullopt, "x", "1", "db"}, std::nullopt},
      {"no winauth", V{"sa", "x", std::nullopt, "db"}, std::nullopt},
      {"none", V{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = continuation_from_values(c.values);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->db_user, c.expected->db_user) << c.what;
    EXPECT_EQ(got->db_pass, c.expected->db_pass) << c.what;
    EXPECT_EQ(got->win_auth, c.expected->win_auth) << c.what;
    EXPECT_EQ(got->database, c.expected->database) << c.what;
  }
}

TEST(ExeUpdateContinuation, TakenFromTheEnvironmentOnceAndScrubbed) {
  ::setenv(kContinuationUser, "spravce", 1);
  ::setenv(kContinuationPass, "tajné heslo", 1);
  ::setenv(kContinuationWinAuth, "0", 1);
  ::setenv(kContinuationDatabase, "Tramor001", 1);
  ::setenv(kReplaceInstanceVariable, "1", 1);
  capture_continuation_from_environment();
  for (const char* name : {kContinuationUser, kContinuationPass, kContinuationWinAuth, kContinuationDatabase,
                           kReplaceInstanceVariable})
    EXPECT_EQ(std::getenv(name), nullptr) << name << " is gone from the environment";
  EXPECT_TRUE(started_by_update());

  ::testing::internal::CaptureStdout();
  auto first = setup_pokracovani();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[update] pokračování aktualizace po výměně exe\n")
      << "the notice names no credentials";
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->db_user, "spravce");
  EXPECT_EQ(first->db_pass, "tajné heslo");
  EXPECT_FALSE(first->win_auth);
  EXPECT_EQ(first->database, "Tramor001");
  EXPECT_FALSE(setup_pokracovani().has_value()) << "handed out once";

  // A process started by hand has nothing to continue.
  capture_continuation_from_environment();
  EXPECT_FALSE(started_by_update());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(setup_pokracovani().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing is logged without credentials";
}

TEST(ExeUpdateContinuation, TextThatIsNotUtf8CountsAsAbsent) {
  ::setenv(kContinuationUser, "sa", 1);
  ::setenv(kContinuationPass, "x", 1);
  ::setenv(kContinuationWinAuth, "1", 1);
  ::setenv(kContinuationDatabase, "Tramor\xff", 1);
  ::setenv(kReplaceInstanceVariable, "yes", 1);
  capture_continuation_from_environment();
  EXPECT_EQ(std::getenv(kContinuationDatabase), nullptr) << "removed all the same";
  EXPECT_FALSE(started_by_update()) << "only \"1\" marks a restart";
  EXPECT_FALSE(setup_pokracovani().has_value());
}

TEST(ExeUpdateRestart, ArgumentsOfThisProcess) {
  auto args = running_process_arguments();
  // The test runner passes its filter or listing options; none is empty and the
  // program's own path is not among them.
  for (const auto& a : args) EXPECT_NE(a, fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace lumra
