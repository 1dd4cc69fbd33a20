// Sessions without a database: the login/sysadmin value, the session Config,
// logout, start info and the answers' JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/relace.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

Config start_config() {
  Config c;
  c.token = "TOK";
  c.server = "srv1";
  c.database = "Db1";
  c.sql_user = "lumra_0badc0de";
  c.sql_password = "derived";
  c.auth = "sql";
  c.debug = true;
  return c;
}

TEST(ParseLoginAndSysadmin, Table) {
  struct Case {
    std::string value;
    std::string login;
    bool sysadmin;
  };
  const std::vector<Case> cases = {
      {"sa\x1f" "1", "sa", true},
      {"jnovak\x1f" "0", "jnovak", false},
      {"  DOMENA\\jnovak \x1f 1 ", "DOMENA\\jnovak", true},
      {"sa\x1f" "1\x1f" "0", "sa", true},
      {"sa\x1f" "0\x1f" "1", "sa", false},
      {"sa\x1f" "11", "sa", false},
      {"sa\x1f", "sa", false},
      {"\x1f" "1", "", true},
      {" sa ", "sa", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto r = parse_login_and_sysadmin(c.value);
    EXPECT_EQ(r.login, c.login) << c.value;
    EXPECT_EQ(r.sysadmin, c.sysadmin) << c.value;
  }
}

TEST(ConfigForSession, TakesTheConnectionsCredentialsAndDatabase) {
  Config sql = config_for_session(start_config(), Pripojeni{"sa", "Heslo;1", false, "Db2"});
  EXPECT_EQ(sql.database, "Db2");
  EXPECT_EQ(sql.auth, "sql");
  EXPECT_EQ(sql.sql_user, "sa");
  EXPECT_EQ(sql.sql_password, "Heslo;1");
  EXPECT_TRUE(sql.explicit_credentials);
  EXPECT_EQ(sql.token, "TOK");
  EXPECT_EQ(sql.server, "srv1");
  EXPECT_TRUE(sql.debug);

  Config win = config_for_session(start_config(), Pripojeni{"", "", true, " Db3 "});
  EXPECT_EQ(win.auth, "windows");
  EXPECT_EQ(win.database, " Db3 ");
  EXPECT_EQ(win.sql_user, "");
  EXPECT_TRUE(win.explicit_credentials);
}

TEST(AdminConnection, SessionElseWindowsElseNone) {
  Pripojeni session{"sa", "p", false, "Db2"};
  EXPECT_EQ(admin_connection(session, "windows", "Db1")->to_json(), session.to_json());
  EXPECT_EQ(admin_connection(std::nullopt, "windows", "Db1")->to_json(),
            R"({"dbUser":"","dbPass":"","winAuth":true,"database":"Db1"})");
  EXPECT_FALSE(admin_connection(std::nullopt, "sql", "Db1").has_value());
  EXPECT_FALSE(admin_connection(std::nullopt, "Windows", "Db1").has_value());
  EXPECT_FALSE(admin_connection(std::nullopt, " windows", "Db1").has_value());
}

TEST(SessionAnswers, CompactJsonInOrder) {
  EXPECT_EQ((SessionLoginResult{"sa", true}.to_json().dump()), R"({"login":"sa","sysadmin":true})");
  EXPECT_EQ(AdminStatus{}.to_json().dump(), R"({"zjisteno":false,"sysadmin":false,"conn":null})");
  AdminStatus status{true, false, Pripojeni{"u\"1", "p\\2", false, "Db"}};
  EXPECT_EQ(status.to_json().dump(),
            R"({"zjisteno":true,"sysadmin":false,"conn":{"dbUser":"u\"1","dbPass":"p\\2","winAuth":false,"database":"Db"}})");
}

TEST(AdminStatusCommand, SqlAuthenticationWithoutSessionHasNothingToTest) {
  CommandEnv env;
  Config c = start_config();
  c.server = "127.0.0.1,1";  // would fail if anything connected
  env.state = make_state(c, false);
  auto r = cmd::admin_status(env);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), R"({"zjisteno":false,"sysadmin":false,"conn":null})");
}

TEST(StartInfo, ReportsTheStateAndReadsTheLoginModeEachTime) {
  test::TempDir dir;
  CommandEnv env;
  env.exe_folder = dir.path();
  env.state = make_state(start_config(), false);

  auto r = cmd::get_start_info(env);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->dump(),
            R"({"zTramoru":false,"auth":"sql","database":"Db1","server":"srv1","tokenNastaven":true,)"
            R"("prihlaseno":false,"sessionAuth":"","verze":"1.1.32","prihlaseni":"vyber"})");

  dir.write("Lumra.ini", "[lumra]\nprihlaseni = Windows \n");
  env.state->with([](AppState& s) {
    s.session = Pripojeni{"", "", true, "Db1"};
    s.current_config.auth = "windows";
    s.current_config.token.clear();
  });
  EXPECT_EQ(cmd::get_start_info(env)->dump(),
            R"({"zTramoru":false,"auth":"windows","database":"Db1","server":"srv1","tokenNastaven":false,)"
            R"("prihlaseno":true,"sessionAuth":"windows","verze":"1.1.32","prihlaseni":"windows"})");

  env.state->with([](AppState& s) { s.session = Pripojeni{"sa", "p", false, "Db1"}; });
  EXPECT_EQ((*cmd::get_start_info(env))["sessionAuth"], "sql");
}

TEST(StartInfo, LaunchFromTheErpCountsAsLoggedIn) {
  test::TempDir dir;
  CommandEnv env;
  env.exe_folder = dir.path();
  env.state = make_state(start_config(), true);
  auto r = cmd::get_start_info(env);
  EXPECT_EQ((*r)["zTramoru"], true);
  EXPECT_EQ((*r)["prihlaseno"], true);
  EXPECT_EQ((*r)["sessionAuth"], "");
}

TEST(SessionLogout, RefusedAfterALaunchFromTheErp) {
  CommandEnv env;
  env.state = make_state(start_config(), true);
  env.state->with([](AppState& s) {
    s.user_login = "jnovak";
    s.context_text = "{}";
  });
  testing::internal::CaptureStdout();
  auto r = cmd::session_logout(env);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Z Tramoru se Lumra neodhlašuje – zavřete okno.");
  AppState s = env.state->snapshot();
  EXPECT_EQ(s.user_login, "jnovak");
  EXPECT_EQ(s.context_text, "{}");
}

TEST(SessionLogout, ReturnsToTheStartUpConfigAndLogsOnlyTheLogin) {
  CommandEnv env;
  env.state = make_state(start_config(), false);
  env.state->with([](AppState& s) {
    s.current_config = config_for_session(s.current_config, Pripojeni{"sa", "Tajne-Heslo", false, "Db2"});
    s.session = Pripojeni{"sa", "Tajne-Heslo", false, "Db2"};
    s.user_login = "sa";
    s.context_text = "x";
  });
  testing::internal::CaptureStdout();
  auto r = cmd::session_logout(env);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(out, "[relace] odhlášení: sa\n");
  AppState s = env.state->snapshot();
  EXPECT_FALSE(s.session.has_value());
  EXPECT_EQ(s.user_login, "");
  EXPECT_EQ(s.context_text, "");
  EXPECT_EQ(s.current_config.database, "Db1");
  EXPECT_EQ(s.current_config.sql_user, "lumra_0badc0de");
  EXPECT_FALSE(s.current_config.explicit_credentials);

  // Without a session it succeeds too, naming the empty login.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(cmd::session_logout(env).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[relace] odhlášení: \n");
}

}  // namespace
}  // namespace lumra
