#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/inifiles.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

using test::TempDir;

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

}  // namespace
}  // namespace lumra
