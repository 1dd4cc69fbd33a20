// Database switching without a database: marking the current entry, the
// state change of a switch and the missing-server refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prepnuti.hpp"

namespace lumra {
namespace {

TEST(MarkCurrentDatabase, AsciiCaseInsensitiveAndCurrentIsAlwaysAllowed) {
  std::vector<DatabaseEntry> entries = {{"Alfa", false}, {"BETA", false}, {"Gama", true}, {"ČEŠTINA", false}};
  auto marked = mark_current_database(entries, "beta");
  std::vector<SessionDatabase> expected = {
      {"Alfa", false, false}, {"BETA", true, true}, {"Gama", false, true}, {"ČEŠTINA", false, false}};
  EXPECT_EQ(marked, expected);
  // Only ASCII letters fold: "čeština" is not "ČEŠTINA".
  EXPECT_FALSE(mark_current_database(entries, "čeština")[3].current);
  EXPECT_FALSE(mark_current_database(entries, "Alfa ")[0].current);
  EXPECT_EQ(SessionDatabase({"Db", true, false}).to_json().dump(), R"({"name":"Db","current":true,"allowed":false})");
}

TEST(ConfigForDatabase, ReplacesOnlyTheDatabase) {
  Config c;
  c.token = "t";
  c.server = "s";
  c.database = "A";
  c.sql_user = "u";
  c.sql_password = "p";
  c.auth = "sql";
  c.explicit_credentials = true;
  Config d = config_for_database(c, " B ");
  EXPECT_EQ(d.database, " B ");
  d.database = "A";
  EXPECT_EQ(d.token + d.server + d.sql_user + d.sql_password + d.auth, "tsupsql");
  EXPECT_TRUE(d.explicit_credentials);
}

TEST(SetDatabase, EmptiesTheContextKeepsTheLoginAndMovesTheSession) {
  AppState s;
  s.current_config.database = "A";
  s.base_config.database = "A";
  s.user_login = "jnovak";
  s.context_text = "{\"TableName\":\"T\"}";
  set_database(s, "B");
  EXPECT_EQ(s.current_config.database, "B");
  EXPECT_EQ(s.base_config.database, "A");
  EXPECT_EQ(s.user_login, "jnovak");
  EXPECT_EQ(s.context_text, "");
  EXPECT_FALSE(s.session.has_value());

  s.session = Pripojeni{"sa", "p", false, "B"};
  set_database(s, " C ");
  EXPECT_EQ(s.session->to_json(), R"({"dbUser":"sa","dbPass":"p","winAuth":false,"database":" C "})");
  EXPECT_EQ(s.current_config.database, " C ");
}

TEST(DatabaseCommands, MissingServerIsRefusedBeforeAnyQuery) {
  ASSERT_EQ(std::string(kCannotSwitch).size(), 104u);
  for (const std::string server : {"", " \t "}) {
    Config c;
    c.server = server;
    c.database = "A";
    CommandEnv env;
    env.state = make_state(c, false);
    env.exe_folder = "/opt/tramor/Lumra";
    // Where Tramor.INI was looked for, not a file of another platform.
    const std::string text =
        "Lumra neví, na kterém SQL Serveru Tramor běží: vedle programu (ve složce /opt/tramor/Lumra) ani o složku "
        "výš není soubor Tramor.INI a server není uvedený ani v Lumra.ini. Ozvěte se prosím správci.";
    auto list = cmd::session_list_databases(env);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(), text);
    auto sw = cmd::session_switch_database(env, "B");
    ASSERT_FALSE(sw.has_value());
    EXPECT_EQ(sw.error(), text);
    EXPECT_EQ(env.state->snapshot().current_config.database, "A");
  }
}

}  // namespace
}  // namespace lumra
