#include <gtest/gtest.h>

#include "app/args.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

using Argv = std::vector<std::string>;

struct ParseCase {
  Argv argv;
  std::optional<std::string> database;
  std::optional<std::string> token;
};

TEST(ParseArgs, TableOfCommandLines) {
  const ParseCase cases[] = {
      {{"lumra"}, std::nullopt, std::nullopt},
      {{"lumra", "--database"}, std::nullopt, std::nullopt},
      {{"lumra", "--token"}, std::nullopt, std::nullopt},
      {{"lumra", "A", "B"}, "A", std::nullopt},
      {{"lumra", "A", "--database", "B"}, "B", std::nullopt},
      {{"lumra", "--database", "B", "A"}, "B", std::nullopt},
      {{"lumra", "--token", "t1", "--token", "t2"}, std::nullopt, "t2"},
      {{"lumra", "--token", ""}, std::nullopt, ""},
      {{"lumra", "--database", "''\"\""}, "", std::nullopt},
      {{"lumra", "''\"\"", "Next"}, "Next", std::nullopt},
      {{"lumra", "-x"}, "-x", std::nullopt},
      {{"lumra", "--Database", "Db"}, "Db", std::nullopt},
      {{"lumra", "--databasex", "Db"}, "Db", std::nullopt},
      {{"lumra", "--detached", "Db"}, "Db", std::nullopt},
      {{"lumra", "-", "Db"}, "-", std::nullopt},
      {{"lumra", "", "Db"}, "Db", std::nullopt},
      {{"lumra", "'\"Db\"'"}, "Db", std::nullopt},
      {{"lumra", "\"'Db'\""}, "'Db'", std::nullopt},
      {{"lumra", " 'Db' "}, " 'Db' ", std::nullopt},
      {{"lumra", "--token", "--database", "X"}, "X", "--database"},
      {{"ProgramPathIsNeverParsed"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ParsedArgs p = parse_args(c.argv);
    std::string shown;
    for (const auto& a : c.argv) shown += "[" + a + "]";
    EXPECT_EQ(p.database, c.database) << shown;
    EXPECT_EQ(p.token, c.token) << shown;
  }
}

TEST(StartupArguments, FallsBackToLumraIniOnlyForMissingValues) {
  test::TempDir dir;
  dir.write("Lumra.ini", "[lumra]\ndatabase=IniDb\ntoken=IniToken\n");
  auto a = startup_arguments({"lumra"}, dir.path());
  EXPECT_EQ(a.database, "IniDb");
  EXPECT_EQ(a.token, "IniToken");
  EXPECT_FALSE(a.from_command_line);

  auto b = startup_arguments({"lumra", "--database", "''", "--token", ""}, dir.path());
  EXPECT_EQ(b.database, "");
  EXPECT_EQ(b.token, "");
  EXPECT_TRUE(b.from_command_line);

  auto c = startup_arguments({"lumra", "\"\""}, dir.path());
  EXPECT_EQ(c.database, "IniDb");
  EXPECT_FALSE(c.from_command_line);

  dir.write("Lumra.ini", "[lumra]\ndatabase=\ntoken=\n");
  auto d = startup_arguments({"lumra"}, dir.path());
  EXPECT_FALSE(d.database.has_value());
  EXPECT_FALSE(d.token.has_value());
}

TEST(DetachedRelaunch, DecidedByEitherMarkerAnywhere) {
  EXPECT_TRUE(wants_detached_relaunch({"lumra"}));
  EXPECT_TRUE(wants_detached_relaunch({"lumra", "Db", "--no-detachx"}));
  EXPECT_FALSE(wants_detached_relaunch({"lumra", "--no-detach"}));
  EXPECT_FALSE(wants_detached_relaunch({"lumra", "Db", "--detached"}));
  EXPECT_FALSE(wants_detached_relaunch({"--no-detach"}));
  EXPECT_EQ(relaunch_arguments({"lumra"}), (Argv{"--detached"}));
  EXPECT_EQ(relaunch_arguments({"lumra", "Db", "--token", "t"}), (Argv{"--detached", "Db", "--token", "t"}));
  EXPECT_EQ(without_detached({"lumra", "--detached", "Db", "--detached"}), (Argv{"lumra", "Db"}));
}

}  // namespace
}  // namespace lumra
