#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/config.hpp"
#include "core/inifiles.hpp"
#include "platform/signals.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using test::in_child;
using test::kNobody;

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

std::string rewrite(const fs::path& folder, std::string_view token) {
  return outcome(write_lumra_ini(folder, token, "sql", std::string("NovaDb"), std::string("sql")));
}

// A folder the unprivileged user may enter and, when `writable`, write.
void open_folder_to_nobody(const TempDir& dir, bool writable) {
  ::chmod(dir.path().c_str(), 0755);
  if (::geteuid() == 0 && writable) ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  if (!writable) ::chmod(dir.path().c_str(), 0555);
}

TEST(NormalizePrihlaseni, Values) {
  EXPECT_EQ(normalize_prihlaseni("  WinDows "), "windows");
  EXPECT_EQ(normalize_prihlaseni("SQL"), "sql");
  EXPECT_EQ(normalize_prihlaseni("vyber"), "vyber");
  EXPECT_EQ(normalize_prihlaseni(""), "vyber");
  EXPECT_EQ(normalize_prihlaseni("kerberos"), "vyber");
}

TEST(ReadPrihlaseni, FromFile) {
  TempDir dir;
  EXPECT_EQ(read_prihlaseni(dir.path()), "vyber");
  dir.write("Lumra.ini", "[lumra]\nprihlaseni = Sql\n");
  EXPECT_EQ(read_prihlaseni(dir.path()), "sql");
}

TEST(WriteLumraIni, FreshFile) {
  TempDir dir;
  ASSERT_TRUE(write_lumra_ini(dir.path(), " tok ", "Windows", std::string("  Db1 "), std::string("WINDOWS")));
  EXPECT_EQ(dir.read("Lumra.ini"),
            "[lumra]\ntoken =  tok \nauth = sql\ndatabase = Db1\nprihlaseni = windows\ndebug = false\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "Lumra.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "Lumra.ini.tmp"));
}

TEST(WriteLumraIni, KeepsOtherSectionsAndCarriesValues) {
  TempDir dir;
  dir.write("Lumra.ini",
            "; top comment\r\n[sqlserver]\r\nserver = srv\r\n\r\n[Lumra]\r\ntoken=old\r\ndatabase=OldDb\r\n"
            "prihlaseni=sql\r\ndebug=yes\r\n[ lumra ]\r\nauth=windows\r\n[other]\r\nx=1\r\n");
  ASSERT_TRUE(write_lumra_ini(dir.path(), "new", "windows", std::nullopt, std::nullopt));
  EXPECT_EQ(dir.read("Lumra.ini"),
            "[lumra]\ntoken = new\nauth = windows\ndatabase = OldDb\nprihlaseni = sql\ndebug = true\n"
            "\n; top comment\n[sqlserver]\nserver = srv\n\n[other]\nx=1\n");
}

TEST(WriteLumraIni, LeadingKeyLineEndsUpInTheNewSection) {
  TempDir dir;
  dir.write("Lumra.ini", "stray=1\n[lumra]\ntoken=t\n[sqlserver]\nserver=s\n");
  ASSERT_TRUE(write_lumra_ini(dir.path(), "t", "sql", std::string("D"), std::string("vyber")));
  EXPECT_EQ(dir.read("Lumra.ini"),
            "[lumra]\ntoken = t\nauth = sql\ndatabase = D\nprihlaseni = vyber\ndebug = false\n"
            "\nstray=1\n[sqlserver]\nserver=s\n");
}

TEST(WriteLumraIni, CarriageReturnWithoutLineFeedAtTheEndIsKept) {
  TempDir dir;
  dir.write("Lumra.ini", "[other]\r\nx=1\r");
  ASSERT_TRUE(write_lumra_ini(dir.path(), "t", "sql", std::string("D"), std::string("sql")));
  EXPECT_EQ(dir.read("Lumra.ini"),
            "[lumra]\ntoken = t\nauth = sql\ndatabase = D\nprihlaseni = sql\ndebug = false\n"
            "\n[other]\nx=1\r\n");
}

TEST(WriteLumraIni, Latin1FileIsRewrittenAsUtf8) {
  TempDir dir;
  dir.write("Lumra.ini", "[x]\nname=caf\xE9\n");
  ASSERT_TRUE(write_lumra_ini(dir.path(), "t", "sql", std::string("D"), std::nullopt));
  EXPECT_NE(dir.read("Lumra.ini").find("name=caf\u00E9\n"), std::string::npos);
}

TEST(WriteLumraIni, RefusesValuesThatBreakTheFile) {
  TempDir dir;
  dir.write("Lumra.ini", "[lumra]\ntoken=keep\n");
  const std::pair<std::string, std::string> bad[] = {
      {"a\nb", "D"}, {"a\rb", "D"}, {std::string("a\0b", 3), "D"}, {"a;b", "D"}, {"t", "Db\n[sqlserver]"}, {"t", "D;x"}};
  for (const auto& [token, database] : bad) {
    auto result = write_lumra_ini(dir.path(), token, "sql", database, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Zápis Lumra.ini: ", 0), 0u) << result.error();
  }
  EXPECT_EQ(dir.read("Lumra.ini"), "[lumra]\ntoken=keep\n") << "nothing written";
}

TEST(WriteLumraIni, UnreadableOldFileIsNotOverwritten) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Lumra.ini");  // exists, cannot be read as a file
  auto result = write_lumra_ini(dir.path(), "t", "sql", std::string("D"), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Zápis Lumra.ini: ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Lumra.ini"));
}

TEST(WriteLumraIni, WriteFailureCarriesTheSystemMessage) {
  auto result = write_lumra_ini("/nonexistent-folder-for-lumra", "t", "sql", std::string("D"), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Zápis Lumra.ini: No such file or directory");
}

// Windows editors save a byte-order mark first. The reader never sees a
// section on that first line, so a rewrite must not keep its keys where they
// would land in the new section and win over it.
TEST(WriteLumraIni, ByteOrderMarkedFileReadsBackTheNewValues) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"UTF-8 file", "\xEF\xBB\xBF[lumra]\r\ntoken=stary\r\ndatabase=StaraDb\r\n[sqlserver]\r\nserver=srv\r\n"},
      {"mark before a blank line", "\xEF\xBB\xBF\n[Lumra]\ntoken=stary\ndatabase=StaraDb\n[sqlserver]\nserver=srv\n"},
      {"mark on a file that is not UTF-8",
       "\xEF\xBB\xBF[lumra]\ntoken=stary\ndatabase=StaraDb\n[sqlserver]\nserver=srv\n; caf\xE9\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("Lumra.ini", c.text);
    ASSERT_EQ(rewrite(dir.path(), "novy"), "ok") << c.what;
    EXPECT_EQ(read_token(dir.path()), "novy") << c.what;
    EXPECT_EQ(read_lumra_ini_key(dir.path(), "database"), "NovaDb") << c.what;
    EXPECT_EQ(sqlserver_setting(dir.path(), "server"), "srv") << c.what << ": other sections kept";
    EXPECT_EQ(dir.read("Lumra.ini").find("stary"), std::string::npos) << c.what << ":\n" << dir.read("Lumra.ini");
  }
}

// The temporary file is made fresh beside the target: a link planted at a
// guessable name is neither followed nor renamed into place.
TEST(WriteLumraIni, PlantedLinksAreNeverFollowed) {
  TempDir dir;
  TempDir elsewhere;
  const auto victim = elsewhere.write("victim", "do not touch");
  dir.write("Lumra.ini", "[lumra]\ntoken=stary\n");
  for (const char* name : {"Lumra.ini.tmp", ".Lumra.ini.tmp", "Lumra.ini~", "Lumra.ini.new"})
    fs::create_symlink(victim, dir / name);
  const auto before = names_in(dir.path());

  ASSERT_EQ(rewrite(dir.path(), "novy"), "ok");
  EXPECT_EQ(elsewhere.read("victim"), "do not touch");
  EXPECT_TRUE(S_ISREG(stat_of(dir / "Lumra.ini").st_mode));
  EXPECT_EQ(read_token(dir.path()), "novy");
  EXPECT_EQ(names_in(dir.path()), before) << "nothing left behind, nothing planted removed";
}

TEST(WriteLumraIni, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  dir.write("Lumra.ini", "[lumra]\ntoken=stary\n[other]\nx=1\n");
  const auto before = names_in(dir.path());
  // The program's start-up setting, not one of the test's: past the limit a
  // write fails instead of ending the program.
  auto answer = in_child(
      [&] {
        platform::ignore_file_size_signal();
        return rewrite(dir.path(), std::string(8192, 't'));
      },
      {.file_size = 4096});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "Zápis Lumra.ini: File too large");
  EXPECT_EQ(dir.read("Lumra.ini"), "[lumra]\ntoken=stary\n[other]\nx=1\n");
  EXPECT_EQ(names_in(dir.path()), before);
}

// A rewrite keeps who may read the file: the old mode, never more (set-id bits
// dropped), the owner and group where the writer may keep them; a file that
// did not exist is the writer's alone, whatever the umask.
TEST(WriteLumraIni, KeepsTheOldFilesRights) {
  const struct {
    mode_t old_mode;
    mode_t expected;
  } cases[] = {{0644, 0644}, {0664, 0664}, {0640, 0640}, {0600, 0600}, {0400, 0400}, {06664, 0664}, {0666, 0666}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto ini = dir.write("Lumra.ini", "[lumra]\ntoken=stary\n");
    ASSERT_EQ(::chmod(ini.c_str(), c.old_mode), 0);
    if (::geteuid() == 0) ASSERT_EQ(::chown(ini.c_str(), kNobody, kNobody), 0);
    const struct stat old = stat_of(ini);
    ASSERT_EQ(rewrite(dir.path(), "novy"), "ok") << std::oct << c.old_mode;
    const struct stat now = stat_of(ini);
    EXPECT_EQ(now.st_mode & 07777, c.expected) << std::oct << c.old_mode;
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_gid, old.st_gid);
    EXPECT_EQ(read_token(dir.path()), "novy");
  }

  TempDir fresh;
  const mode_t umask_before = ::umask(0);
  auto made = rewrite(fresh.path(), "novy");
  ::umask(umask_before);
  ASSERT_EQ(made, "ok");
  EXPECT_EQ(stat_of(fresh / "Lumra.ini").st_mode & 07777, 0600u);
}

// A writer that cannot keep the old group must not hand the group's rights to
// its own group: those members had only the rights of everyone else before.
TEST(WriteLumraIni, GroupThatCannotBeKeptGetsNoMoreThanOthersHad) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another owner and group";
  TempDir dir;
  open_folder_to_nobody(dir, true);
  const auto ini = dir.write("Lumra.ini", "[lumra]\ntoken=stary\n");
  ASSERT_EQ(::chown(ini.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(ini.c_str(), 0664), 0);
  auto answer = in_child([&] { return rewrite(dir.path(), "novy"); }, {.unprivileged = true});
  if (!answer) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  ASSERT_EQ(*answer, "ok");
  const struct stat now = stat_of(ini);
  EXPECT_EQ(now.st_uid, kNobody);
  EXPECT_EQ(now.st_gid, kNobody);
  EXPECT_EQ(now.st_mode & 07777, 0644u);
  EXPECT_EQ(read_token(dir.path()), "novy");
}

// A folder that takes no new file but a file its user may write: the file is
// rewritten where it is, keeping its owner and mode.
TEST(WriteLumraIni, WritableFileInAReadOnlyFolderIsRewrittenInPlace) {
  const struct {
    const char* what;
    std::string old_text;
  } cases[] = {
      {"shorter than before", "[lumra]\ntoken=a-much-longer-old-token-than-the-new-one-will-be-after-this\n"
                              "database=StaraDb\n[other]\nx=1\n"},
      {"longer than before", "[lumra]\ntoken=s\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto ini = dir.write("Lumra.ini", c.old_text);
    ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
    if (::geteuid() == 0) ASSERT_EQ(::chown(ini.c_str(), kNobody, 0), 0);
    open_folder_to_nobody(dir, false);
    const struct stat old = stat_of(ini);
    auto answer = in_child([&] { return rewrite(dir.path(), "novy"); }, {.unprivileged = true});
    ::chmod(dir.path().c_str(), 0755);
    if (!answer) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(*answer, "ok") << c.what;
    const std::string expected_head =
        "[lumra]\ntoken = novy\nauth = sql\ndatabase = NovaDb\nprihlaseni = sql\ndebug = false\n";
    const std::string text = dir.read("Lumra.ini");
    EXPECT_TRUE(text.starts_with(expected_head)) << c.what << ":\n" << text;
    EXPECT_EQ(text.find("token=", expected_head.size()), std::string::npos) << c.what << ": no old tail";
    const struct stat now = stat_of(ini);
    EXPECT_EQ(now.st_ino, old.st_ino) << c.what;
    EXPECT_EQ(now.st_uid, old.st_uid) << c.what;
    EXPECT_EQ(now.st_mode & 07777, 0640u) << c.what;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Lumra.ini"}) << c.what;
  }
}

// Where the folder refuses a replacement, the file is rewritten in place only
// when it is the writer's own and has no other name: a file another user left
// in a shared folder, or one hard-linked from elsewhere, is not the writer's
// settings to fill with its token.
TEST(WriteLumraIni, InPlaceOnlyIntoTheWritersOwnFileOfOneName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs files of another owner";
  const std::string old_text = "[lumra]\ntoken=stary\n[other]\nx=1\n";
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t file_owner;
    bool second_name;       // hard-linked from a folder outside
    const char* complaint;  // empty: rewritten
  } cases[] = {
      {"another user's file in a sticky shared folder", 01777, 0, false, " patří jinému uživateli, nic se nezapsalo."},
      {"own file with a second name, read-only folder", 0555, kNobody, true,
       " má i jiná jména (pevné odkazy), nic se nezapsalo."},
      // A replacement leaves the other name with the old text.
      {"own file with a second name, own folder", 0755, kNobody, true, ""},
  };
  for (const auto& c : cases) {
    TempDir dir, elsewhere;
    const auto ini = dir.write("Lumra.ini", old_text);
    ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
    ASSERT_EQ(::chown(ini.c_str(), c.file_owner, c.file_owner), 0);
    const auto other_name = elsewhere / "jinde.ini";
    if (c.second_name) {
      ASSERT_EQ(::link(ini.c_str(), other_name.c_str()), 0);
    }
    if (c.folder_mode == 0755) {
      ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    auto answer = in_child([&] { return rewrite(dir.path(), "novy"); }, {.unprivileged = true});
    ::chmod(dir.path().c_str(), 0755);
    if (!answer) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    if (*c.complaint) {
      EXPECT_EQ(*answer, "Zápis Lumra.ini: " + ini.string() + c.complaint) << c.what;
      EXPECT_EQ(dir.read("Lumra.ini"), old_text) << c.what;
      EXPECT_EQ(stat_of(ini).st_uid, c.file_owner) << c.what;
    } else {
      EXPECT_EQ(*answer, "ok") << c.what;
      EXPECT_EQ(read_token(dir.path()), "novy") << c.what;
    }
    if (c.second_name) {
      EXPECT_EQ(elsewhere.read("jinde.ini"), old_text) << c.what << ": the other name untouched";
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Lumra.ini"}) << c.what;
  }
}

// A file of another user's in a folder the writer may change (an install
// shared among its users) stays shared when the writer saves it: it keeps its
// mode, and its group where the writer belongs to it; a group the writer
// cannot keep gets no more than others had. Every user who could read the
// token before still can, and nobody else.
TEST(WriteLumraIni, ReplacingAnotherUsersFileKeepsItShared) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs files of another owner";
  constexpr gid_t kShared = 4242;  // the install's group
  struct Case {
    mode_t old_mode;
    bool writer_in_group;
    mode_t mode;  // afterwards
    gid_t group;
  };
  const std::vector<Case> cases = {
      {0644, false, 0644, kNobody}, {0666, false, 0666, kNobody}, {0604, false, 0604, kNobody},
      {0664, true, 0664, kShared},  {0640, true, 0640, kShared},  {0660, true, 0660, kShared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.old_mode) + (c.writer_in_group ? " in group" : ""));
    TempDir dir;
    const auto ini = dir.write("Lumra.ini", "[lumra]\ntoken=stary\n[sqlserver]\nserver=db,1433\n");
    ASSERT_EQ(::chown(ini.c_str(), 0, kShared), 0);
    ASSERT_EQ(::chmod(ini.c_str(), c.old_mode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    test::ChildLimits as_writer{.unprivileged = true};
    if (c.writer_in_group) as_writer.also_in_group = kShared;
    auto answer = in_child([&] { return rewrite(dir.path(), "novy"); }, as_writer);
    ::chmod(dir.path().c_str(), 0755);
    if (!answer) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(*answer, "ok");
    EXPECT_EQ(read_token(dir.path()), "novy");
    EXPECT_EQ(stat_of(ini).st_uid, kNobody);
    EXPECT_EQ(stat_of(ini).st_gid, c.group);
    EXPECT_EQ(stat_of(ini).st_mode & 07777, c.mode) << std::oct << (stat_of(ini).st_mode & 07777);
    EXPECT_NE(dir.read("Lumra.ini").find("server=db,1433"), std::string::npos);
  }
}

// Only a regular file of bounded size is read and rewritten: a pipe would hold
// the save for ever, a device would be read without end, and a symbolic link
// is a set-up of its user's (or a trap of someone else's) that a rewrite would
// either break or write through.
TEST(WriteLumraIni, OnlyARegularFileOfBoundedSizeIsRewritten) {
  const std::string not_regular = " není obyčejný soubor, nic se nezapsalo.";
  const std::string link = " je symbolický odkaz a ten se nepřepisuje, nic se nezapsalo.";
  const std::string too_large = " je větší než 1 MiB, nic se nezapsalo.";
  std::string big = "[lumra]\ntoken=stary\n";
  big.resize((1u << 20) + 1, '#');
  const struct {
    const char* what;
    std::function<void(const fs::path&, const TempDir&)> make;
    std::string complaint;
    bool memory_cap;
  } cases[] = {
      {"named pipe", [](const fs::path& at, const TempDir&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       not_regular, false},
      {"folder", [](const fs::path& at, const TempDir&) { fs::create_directory(at); }, not_regular, false},
      {"link to /dev/zero", [](const fs::path& at, const TempDir&) { fs::create_symlink("/dev/zero", at); }, link,
       true},
      {"link to a named pipe",
       [](const fs::path& at, const TempDir& elsewhere) {
         ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
         fs::create_symlink(elsewhere / "pipe", at);
       },
       link, false},
      {"link to a regular file",
       [](const fs::path& at, const TempDir& elsewhere) {
         fs::create_symlink(elsewhere.write("real.ini", "[lumra]\ntoken=stary\n"), at);
       },
       link, false},
      {"file over 1 MiB", [&big](const fs::path& at, const TempDir& elsewhere) {
         elsewhere.write("big", big);
         fs::rename(elsewhere / "big", at);
       },
       too_large, false},
  };
  for (const auto& c : cases) {
    if (c.memory_cap && test::address_space_cap_unavailable()) continue;
    TempDir dir, elsewhere;
    const auto ini = dir / "Lumra.ini";
    c.make(ini, elsewhere);
    const struct stat before = stat_of(ini);
    const auto names_before = names_in(dir.path());
    auto answer = in_child([&] { return rewrite(dir.path(), "novy"); }, {.address_space = 1ull << 30, .seconds = 20});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "Zápis Lumra.ini: " + ini.string() + c.complaint) << c.what;
    const struct stat after = stat_of(ini);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_size, before.st_size) << c.what;
    EXPECT_EQ(names_in(dir.path()), names_before) << c.what;
    if (fs::exists(elsewhere / "real.ini")) {
      EXPECT_EQ(elsewhere.read("real.ini"), "[lumra]\ntoken=stary\n");
    }
  }
}

// When the in-place rewrite cannot write everything it changes nothing.
TEST(WriteLumraIni, InPlaceRewriteThatCannotFinishLeavesTheOldText) {
  TempDir dir;
  const std::string old_text = "[lumra]\ntoken=stary\n[other]\nx=1\n";
  const auto ini = dir.write("Lumra.ini", old_text);
  if (::geteuid() == 0) ASSERT_EQ(::chown(ini.c_str(), kNobody, kNobody), 0);
  open_folder_to_nobody(dir, false);
  auto answer = in_child(
      [&] {
        platform::ignore_file_size_signal();
        return rewrite(dir.path(), std::string(8192, 't'));
      },
      {.unprivileged = true, .file_size = 4096});
  ::chmod(dir.path().c_str(), 0755);
  if (!answer) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(*answer, "Zápis Lumra.ini: File too large");
  EXPECT_EQ(dir.read("Lumra.ini"), old_text);
}

TEST(WriteLumraIni, NeitherFolderNorFileWritableIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another owner";
  TempDir dir;
  const auto ini = dir.write("Lumra.ini", "[lumra]\ntoken=stary\n");
  ::chmod(ini.c_str(), 0644);
  open_folder_to_nobody(dir, false);
  auto answer = in_child([&] { return rewrite(dir.path(), "novy"); }, {.unprivileged = true});
  ::chmod(dir.path().c_str(), 0755);
  if (!answer) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(*answer, "Zápis Lumra.ini: Permission denied");
  EXPECT_EQ(dir.read("Lumra.ini"), "[lumra]\ntoken=stary\n");
}

}  // namespace
}  // namespace lumra
