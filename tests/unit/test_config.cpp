/*
 * Tests the settings reader: parse_ini's line and section rules, read_text_file's encoding
 * fallback, where sqlserver_setting looks for Tramor.INI and Lumra.ini and in which order, and how
 * load_config merges files with the database and token arguments. The settings-file tests build
 * odd files (pipes, links, folders, oversized files) through odd_files and read them in a child
 * process with an address-space and time cap, so a reader that blocks or reads without end fails
 * the child rather than hanging the run. Each case gets fresh folders from TempDir.
 * derive_sql_login and the hash helpers are checked for output shape and fixed results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/config.hpp"
#include "base/hashing.hpp"
#include "deployment.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

using test::TempDir;

std::optional<std::string> value_of(std::string_view text, const char* section, const char* key) {
  // Section and key are looked up exactly as given; a missing section and a missing key both give
  // nullopt.
  IniMap ini = parse_ini(text);
  auto s = ini.find(section);
  if (s == ini.end()) return std::nullopt;
  auto v = s->second.find(key);
  if (v == s->second.end()) return std::nullopt;
  return v->second;
}

struct IniCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

TEST(ParseIni, TextRules) {
  // Lookups use lower-case names because parse_ini folds section and key case: "[ SqlServer ]" is
  // found as sqlserver and TOKEN overrides token.
  const IniCase cases[] = {
      {"mixed-case header with blanks, comment after value", "[ SqlServer ]\r\n  Server  =  srv01\\SQL ; main\r\n",
       "sqlserver", "server", "srv01\\SQL"},
      {"second part after ; is cut", "[sqlserver]\nserver=a;b\n", "sqlserver", "server", "a"},
      {"sections in other case merge", "[SQLSERVER]\nserver=x\n[sqlserver]\nsystemdb=y\n", "sqlserver", "server", "x"},
      {"last key wins", "[lumra]\ntoken=one\nTOKEN=two\n", "lumra", "token", "two"},
      {"keys before the first header are dropped", "token=x\n[lumra]\n", "lumra", "token", std::nullopt},
      {"keys under an empty header are dropped", "[lumra]\na=1\n[  ]\ntoken=x\n", "lumra", "token", std::nullopt},
      {"header with a trailing comment is no header", "[lumra] ; c\ntoken=x\n", "lumra", "token", std::nullopt},
      {"BOM keeps the first header from being seen", "\xEF\xBB\xBF[lumra]\ntoken=x\n", "lumra", "token", std::nullopt},
      {"comment lines", "[lumra]\n#token=x\n;token=y\ntoken=z\n", "lumra", "token", "z"},
      {"a lone CR does not end a line", "[lumra]\ntoken=a\rdebug=1\n", "lumra", "debug", std::nullopt},
      {"value keeps = after the first", "[lumra]\ntoken=a=b\n", "lumra", "token", "a=b"},
      {"empty value", "[lumra]\ntoken=\n", "lumra", "token", ""},
      {"unicode white space trimmed", "[lumra]\n\u00A0token\u2003=\u3000x\u00A0\n", "lumra", "token", "x"},
      {"full lower-case of section names", "[ŠKOLA]\nklíč=1\n", "škola", "klíč", "1"},
      {"last line without line feed", "[lumra]\ntoken=x", "lumra", "token", "x"},
  };
  // The case name is printed on failure, so a broken rule is named.
  for (const auto& c : cases) EXPECT_EQ(value_of(c.text, c.section, c.key), c.expected) << c.name;
}

TEST(ReadTextFile, FallsBackToLatin1AndMissingIsNone) {
  TempDir dir;
  dir.write("a.ini", "[lumra]\ntoken=caf\xE9\n");
  // 0xE9 alone is not valid UTF-8, so the file is read as Latin-1 and returned as UTF-8 é.
  EXPECT_EQ(read_text_file(dir / "a.ini"), "[lumra]\ntoken=caf\u00E9\n");
  dir.write("b.ini", "[lumra]\ntoken=čaj\n");
  // Valid UTF-8 comes back unchanged; a missing file gives nullopt, not an empty string.
  EXPECT_EQ(read_text_file(dir / "b.ini"), "[lumra]\ntoken=čaj\n");
  EXPECT_EQ(read_text_file(dir / "missing.ini"), std::nullopt);
}

TEST(SqlServerSetting, LookupOrder) {
  TempDir dir;
  auto exe = dir / "app";
  std::filesystem::create_directories(exe);

  EXPECT_EQ(sqlserver_setting(exe, "server"), std::nullopt);

  dir.write("Tramor.INI", "[sqlserver]\nserver=parent\n");
  // With nothing beside the executable's folder, the file one folder up is used.
  EXPECT_EQ(sqlserver_setting(exe, "server"), "parent") << "found one folder up";

  dir.write("app/Tramor.INI", "[SQLServer]\nServer = beside\nsystemdb=\n");
  // The file beside the executable wins; header case, key case and blanks around the value do not
  // matter.
  EXPECT_EQ(sqlserver_setting(exe, "server"), "beside") << "beside the executable wins";

  dir.write("app/Lumra.ini", "[sqlserver]\nsystemdb=SysDb\nserver=from-lumra\n");
  // systemdb is empty in the file beside, so the lookup goes on to Lumra.ini, while server stays
  // with the Tramor.INI beside.
  EXPECT_EQ(sqlserver_setting(exe, "systemdb"), "SysDb") << "empty value falls through to Lumra.ini";
  EXPECT_EQ(sqlserver_setting(exe, "server"), "beside");

  std::filesystem::remove(exe / "Tramor.INI");
  std::filesystem::create_directories(exe / "Tramor.INI");
  // A folder named Tramor.INI is skipped and the parent's file is read again.
  EXPECT_EQ(sqlserver_setting(exe, "server"), "parent") << "a folder of that name does not count";
}

TEST(LoadConfig, SettingsAndFallbacks) {
  TempDir dir;
  dir.write("Tramor.INI", "[sqlserver]\nserver=srv\n");
  dir.write("Lumra.ini", "[lumra]\ntoken=file-token\nauth=Windows\ndebug=yes\n");

  Config c = load_config(dir.path(), std::string(" Db1 "), std::string(""));
  EXPECT_EQ(c.server, "srv");
  EXPECT_EQ(c.token, "file-token") << "an empty token argument falls back to the file";
  EXPECT_EQ(c.database, " Db1 ") << "the database argument is not trimmed";
  // auth is stored lower-cased, and debug=yes counts as on.
  EXPECT_EQ(c.auth, "windows");
  EXPECT_TRUE(c.debug);
  EXPECT_FALSE(c.explicit_credentials);
  // Without explicit credentials the SQL login and password are derived from the token, so they
  // must equal a direct derivation.
  SqlCredentials derived = derive_sql_login("file-token");
  EXPECT_EQ(c.sql_user, derived.login);
  EXPECT_EQ(c.sql_password, derived.password);

  // A missing database argument gives "", and a non-empty token argument beats the file.
  Config d = load_config(dir.path(), std::nullopt, std::string("arg"));
  EXPECT_EQ(d.token, "arg");
  EXPECT_EQ(d.database, "");
}

TEST(LoadConfig, FlagSpellings) {
  // debug is on for 1, true and yes but not TRUE; auth becomes windows for any case of that word,
  // and anything else, empty included, gives sql.
  struct Case {
    const char* lines;
    bool debug;
    const char* auth;
  } cases[] = {
      {"debug=TRUE\nauth=windows", false, "windows"}, {"debug=1\nauth=WINDOWS", true, "windows"},
      {"debug=true\nauth=windows2", true, "sql"},      {"debug=no\nauth=", false, "sql"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("Lumra.ini", std::string("[lumra]\n") + c.lines + "\n");
    Config config = load_config(dir.path(), std::nullopt, std::nullopt);
    EXPECT_EQ(config.debug, c.debug) << c.lines;
    EXPECT_EQ(config.auth, c.auth) << c.lines;
  }
}

TEST(LoadConfig, MissingFilesGiveDefaults) {
  TempDir dir;
  // Captured so the message naming the searched folder can be checked.
  testing::internal::CaptureStdout();
  Config c = load_config(dir.path(), std::nullopt, std::nullopt);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.server, "");
  EXPECT_EQ(c.token, "");
  EXPECT_EQ(c.auth, "sql");
  EXPECT_FALSE(c.debug);
  EXPECT_EQ(out, "[config] server není v Tramor.INI vedle " + dir.path().string() + " ani o složku výš, ani v Lumra.ini\n");
}

TEST(ReadLumraIniKey, StoredValues) {
  TempDir dir;
  // No Lumra.ini and an empty token= both read as "", and the value loses its blanks and trailing
  // comment.
  EXPECT_EQ(read_lumra_ini_key(dir.path(), "token"), "");
  dir.write("Lumra.ini", "[lumra]\ntoken=\ndatabase = Db ; comment\n");
  EXPECT_EQ(read_token(dir.path()), "");
  EXPECT_EQ(read_lumra_ini_key(dir.path(), "database"), "Db");
  EXPECT_EQ(read_lumra_ini_key(dir.path(), "missing"), "");
}

// What a settings file can be besides a plain file. Readers must neither wait
// for a writer that never comes nor read without end; anything but a regular
// file of bounded size reads as no file, and start-up says which file it left.
struct OddFile {
  const char* what;
  // Builds the odd thing at `at`; `elsewhere` is a second folder for targets that must live
  // outside the settings folder.
  std::function<void(const std::filesystem::path& at, const TempDir& elsewhere)> make;
  bool reads;  // the settings are taken from it
  bool memory_cap;  // needs the address-space cap to fail safely on the old code
};

std::string padded_settings(std::size_t size) {
  // The settings come first and the '#' fill follows the last line feed as one comment line, so
  // the values read the same at any size of 50 bytes or more.
  std::string text = "[lumra]\ntoken = dlouhy\n[sqlserver]\nserver = velky\n";
  text.resize(size, '#');
  return text;
}

std::vector<OddFile> odd_files() {
  namespace fs = std::filesystem;
  return {
      {"named pipe", [](const fs::path& at, const TempDir&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false,
       false},
      {"link to /dev/zero", [](const fs::path& at, const TempDir&) { fs::create_symlink("/dev/zero", at); }, false,
       true},
      {"link to a named pipe",
       [](const fs::path& at, const TempDir& elsewhere) {
         ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0600), 0);
         fs::create_symlink(elsewhere / "pipe", at);
       },
       false, false},
      {"folder", [](const fs::path& at, const TempDir&) { fs::create_directory(at); }, false, false},
      {"file over 1 MiB", [](const fs::path& at, const TempDir& elsewhere) {
         // One byte past 1 MiB, 1048577 bytes, so Lumra.ini is over its bound and must not be
         // read.
         elsewhere.write("big", padded_settings((1u << 20) + 1));
         fs::rename(elsewhere / "big", at);
       },
       false, false},
      {"file of exactly 1 MiB", [](const fs::path& at, const TempDir& elsewhere) {
         // Exactly 1048576 bytes, at the bound, so it is read.
         elsewhere.write("big", padded_settings(1u << 20));
         fs::rename(elsewhere / "big", at);
       },
       true, false},
      // A settings file kept elsewhere and linked in is an ordinary set-up.
      {"link to a regular file",
       [](const fs::path& at, const TempDir& elsewhere) {
         // write returns the path it wrote, which becomes the link's target.
         fs::create_symlink(elsewhere.write("real.ini", padded_settings(64)), at);
       },
       true, false},
  };
}

TEST(SettingsFiles, OnlyRegularFilesOfBoundedSizeAreRead) {
  for (const auto& odd : odd_files()) {
    // Cases that rely on the address-space cap are skipped where it cannot be set.
    if (odd.memory_cap && test::address_space_cap_unavailable()) continue;
    TempDir dir, elsewhere;
    odd.make(dir / "Lumra.ini", elsewhere);
    // The child runs with a 1 GiB address space and 20 s; an empty result means it did not finish
    // normally.
    auto answer = test::in_child(
        [&] {
          testing::internal::CaptureStdout();
          Config config = load_config(dir.path(), std::nullopt, std::nullopt);
          std::string said = testing::internal::GetCapturedStdout();
          // Five readers joined by '|' and then the captured output, so one string shows whether
          // each took the settings.
          return config.token + "|" + config.server + "|" + read_token(dir.path()) + "|" +
                 read_lumra_ini_key(dir.path(), "token") + "|" + sqlserver_setting(dir.path(), "server").value_or("") +
                 "|" + said;
        },
        {.address_space = 1ull << 30, .seconds = 20});
    ASSERT_TRUE(answer.has_value());
    if (odd.reads) {
      EXPECT_TRUE(answer->starts_with("dlouhy|velky|dlouhy|dlouhy|velky|")) << odd.what << ": " << *answer;
      // A readable file must not bring the not-read message.
      EXPECT_EQ(answer->find("nečte"), std::string::npos) << odd.what << ": " << *answer;
    } else {
      // Every reader got nothing, and the output names the exact path it left.
      EXPECT_TRUE(answer->starts_with("||||")) << odd.what << ": " << *answer;
      EXPECT_NE(answer->find((dir / "Lumra.ini").string()), std::string::npos)
          << odd.what << ": start-up names the file it leaves: " << *answer;
    }
  }
}

TEST(SettingsFiles, OddTramorIniIsPassedOver) {
  for (const auto& odd : odd_files()) {
    if (odd.memory_cap && test::address_space_cap_unavailable()) continue;
    TempDir dir, elsewhere;
    const auto exe_folder = dir / "Tramor" / "Lumra";
    std::filesystem::create_directories(exe_folder);
    dir.write("Tramor/Tramor.INI", "[sqlserver]\nserver = nadrazeny\n");
    odd.make(exe_folder / "Tramor.INI", elsewhere);
    auto answer = test::in_child(
        [&] {
          testing::internal::CaptureStdout();
          Config config = load_config(exe_folder, std::nullopt, std::nullopt);
          (void)testing::internal::GetCapturedStdout();
          return config.server + "|" + sqlserver_setting(exe_folder, "server").value_or("");
        },
        {.address_space = 1ull << 30, .seconds = 20});
    ASSERT_TRUE(answer.has_value());
    // One beside the program that is not a plain file is no file there, and
    // the one a folder up is found instead. The ERP's own file may be larger
    // than any the program writes: one over 1 MiB is still read.
    const bool too_large = std::string_view(odd.what) == "file over 1 MiB";
    // Pipes, /dev/zero, folders and links to pipes fall back to the parent's value; regular files
    // and links to them give velky.
    const std::string expected = odd.reads || too_large ? "velky|velky" : "nadrazeny|nadrazeny";
    EXPECT_EQ(*answer, expected) << odd.what;
  }
}

// Past its own bound Tramor.INI is there but not read (and start-up says so);
// at the bound it is read.
TEST(SettingsFiles, TramorIniHasABoundOfItsOwn) {
  // Exactly at the limit and one byte over.
  for (std::size_t size : {kErpSettingsLimit, kErpSettingsLimit + 1}) {
    TempDir dir;
    const auto ini = dir.write("Tramor.INI", "[sqlserver]\nserver = velky\n;");
    // The rest a comment line of '#'s; sparse up to the size.
    ASSERT_EQ(::truncate(ini.c_str(), static_cast<off_t>(size)), 0);
    testing::internal::CaptureStdout();
    Config config = load_config(dir.path(), std::nullopt, std::nullopt);
    const std::string said = testing::internal::GetCapturedStdout();
    // Only the size at the limit is read; one byte over, both readers give "" and start-up prints
    // the not-read message.
    const bool fits = size == kErpSettingsLimit;
    EXPECT_EQ(config.server, fits ? "velky" : "") << size;
    EXPECT_EQ(sqlserver_setting(dir.path(), "server").value_or(""), fits ? "velky" : "") << size;
    EXPECT_EQ(said.find("Tramor.INI je větší než 64 MiB, nastavení se z něj nečte") != std::string::npos, !fits)
        << said;
  }
}

TEST(DeriveSqlLogin, ShapeAndVectors) {
  // The empty token and one with a trailing blank are covered too.
  for (std::string_view token : {"", "abc", "Tajný token "}) {
    SqlCredentials c = derive_sql_login(token);
    // The login is "lumra_" plus 8 characters, 14 in all; the password is 'E' plus 64, 65 in all.
    EXPECT_EQ(c.login.size(), 14u);
    EXPECT_EQ(c.login.rfind("lumra_", 0), 0u);
    EXPECT_EQ(c.password.size(), 65u);
    EXPECT_EQ(c.password[0], 'E');
    EXPECT_EQ(c.login.find_first_not_of("lumra_0123456789abcdef"), std::string::npos);
  }
  // A trailing blank changes the login, so the token is used exactly as given.
  EXPECT_NE(derive_sql_login("abc").login, derive_sql_login("abc ").login) << "the token is not trimmed";

  // The fixed results below hold only for the development key, so other builds skip them.
  if (deployment::sql_login_key_v2 != "lumra:dev:login:v02") GTEST_SKIP() << "vectors hold for the development key";
  // Computed independently (Python hashlib) for the development key.
  EXPECT_EQ(derive_sql_login("").login, "lumra_781c2818");
  EXPECT_EQ(derive_sql_login("").password, "E880b866db2275d7fcd002d84ce09fe26e241b1c9e3c6572e890717ccb280ee39");
  EXPECT_EQ(derive_sql_login("Tajný token ").login, "lumra_3d752e18");
  EXPECT_EQ(derive_sql_login("abc").password, "E50c4aacd3decfafc2008f9568a213c043336e11a41c01657982ed6fbd17e1039");
}

TEST(Hashing, KnownDigests) {
  // hex_lower renders digests as lower-case hex; one known digest each checks sha256 and
  // hmac_sha256.
  EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_lower(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace lumra
