// Sessions end to end: session_login, get_start_info, admin_status and
// session_logout with the real FreeTDS driver against per-database scripts
// (program installed with the user active, installed with the user
// inactive, not installed). The exe folder's Tramor.INI names the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kontext.hpp"
#include "app/relace.hpp"
#include "core/access.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
using test::with_output;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Texts = std::vector<std::string>;

const std::string kNotAllowed = "Nemáte oprávnění používat Lumra. Obraťte se na správce systému.";
// FreeTDS reads a braced value but does not undo a doubled "}", so the test
// password holds only what it can carry through the quoting.
const std::string kSaPassword = "Se;cret{-Pass ";
const std::string kUserPassword = "Heslo'1";

json script() {
  const std::string who(kLoginSysadminSql);
  return {
      {"rules",
       {
           tds::answer(who, tds::column({"sa\x1f" "1"}), {{"user", "sa"}}),
           // Reported with blanks: the session stores it trimmed.
           tds::answer(who, tds::column({" jnovak \x1f" "0"}), {{"user", "jnovak"}}),
           tds::answer(active_user_sql("jnovak"), tds::int_column({1}), {{"database", "DbActive"}}),
           tds::answer(active_user_sql("jnovak"), tds::int_column({0}), {{"database", "DbInactive"}}),
           tds::answer(active_user_sql("jnovak"), tds::int_column({0}), {{"database", "DbPlain"}}),
       }},
      {"accept_logins", {{"sa", kSaPassword}, {"jnovak", kUserPassword}}},
      {"databases", {"DbActive", "DbInactive", "DbPlain"}},
  };
}

// A program started by hand (or from the ERP) whose settings name the server.
class Program {
 public:
  Program(const std::string& server, bool z_tramoru = false) : exe_(test::tramor_ini(server), config(server), z_tramoru) {
    exe_.dir.write("Lumra.ini", "[lumra]\ntoken=TOK\nprihlaseni=sql\n");
  }
  const CommandEnv& env() const { return exe_.env; }
  AppState state() const { return exe_.env.state->snapshot(); }

 private:
  static Config config(const std::string& server) {
    Config c;
    c.token = "TOK";
    c.server = server;
    c.database = "DbActive";
    c.auth = "sql";
    return c;
  }
  test::ExeFolder exe_;
};

TEST(SessionsTds, SysadminLoginStartInfoAdminStatusLogout) {
  ScriptedServer server(script());
  Program p(server.address());
  const Pripojeni sa{"sa", kSaPassword, false, "DbPlain"};

  // A sysadmin may log in where the program is not installed.
  auto [login, out] = with_output([&] { return cmd::session_login(p.env(), sa); });
  ASSERT_TRUE(login.has_value()) << login.error();
  EXPECT_EQ(login->dump(), R"({"login":"sa","sysadmin":true})");
  EXPECT_EQ(out, "[relace] přihlášení bez Tramoru: sa\n");
  EXPECT_EQ(server.batches(), Texts{std::string(kLoginSysadminSql)});
  ASSERT_EQ(server.logins().size(), 1u);
  // The password with ";", "{" and a trailing blank arrived whole: the connection string quoted it.
  EXPECT_EQ(server.logins()[0]["password"], kSaPassword);
  EXPECT_EQ(server.logins()[0]["database"], "DbPlain");

  AppState s = p.state();
  EXPECT_EQ(s.user_login, "sa");
  EXPECT_EQ(s.context_text, "");
  EXPECT_EQ(s.current_config.database, "DbPlain");
  EXPECT_EQ(s.current_config.sql_password, kSaPassword);
  EXPECT_TRUE(s.current_config.explicit_credentials);

  auto info = cmd::get_start_info(p.env());
  EXPECT_EQ(info->dump(), "{\"zTramoru\":false,\"auth\":\"sql\",\"database\":\"DbPlain\",\"server\":\"" +
                              server.address() +
                              "\",\"tokenNastaven\":true,\"prihlaseno\":true,\"sessionAuth\":\"sql\","
                              "\"verze\":\"1.1.32\",\"prihlaseni\":\"sql\"}");

  server.clear_records();
  auto status = cmd::admin_status(p.env());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->dump(), R"({"zjisteno":true,"sysadmin":true,"conn":)" + sa.to_json() + "}");
  EXPECT_EQ(server.batches(), Texts{std::string(kLoginSysadminSql)});

  auto [logout, logout_out] = with_output([&] { return cmd::session_logout(p.env()); });
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(*logout, nullptr);
  EXPECT_EQ(logout_out, "[relace] odhlášení: sa\n");
  EXPECT_EQ((*cmd::get_start_info(p.env()))["database"], "DbActive");
  EXPECT_EQ((*cmd::get_start_info(p.env()))["prihlaseno"], false);
  EXPECT_FALSE(p.state().session.has_value());

  // After the logout there is nothing to test under SQL authentication.
  server.clear_records();
  EXPECT_EQ(cmd::admin_status(p.env())->dump(), R"({"zjisteno":false,"sysadmin":false,"conn":null})");
  EXPECT_EQ(server.batches(), Texts{});
  EXPECT_EQ(out.find(kSaPassword), std::string::npos);
}

TEST(SessionsTds, OthersMustBeActiveUsersOfTheSessionsDatabase) {
  ScriptedServer server(script());
  Program p(server.address());

  auto [ok, out] = with_output([&] { return cmd::session_login(p.env(), {"jnovak", kUserPassword, false, "DbActive"}); });
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->dump(), R"({"login":"jnovak","sysadmin":false})");
  EXPECT_EQ(out, "[relace] přihlášení bez Tramoru: jnovak\n");
  EXPECT_EQ(server.batches(), (Texts{std::string(kLoginSysadminSql), active_user_sql("jnovak")}));
  // The active-user check ran with the new session's credentials and database.
  for (const auto& l : server.logins()) {
    EXPECT_EQ(l["user"], "jnovak");
    EXPECT_EQ(l["database"], "DbActive");
  }
  EXPECT_EQ(p.state().user_login, "jnovak");

  for (const std::string database : {"DbInactive", "DbPlain"}) {
    SCOPED_TRACE(database);
    server.clear_records();
    auto [refused, refused_out] =
        with_output([&] { return cmd::session_login(p.env(), {"jnovak", kUserPassword, false, database}); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kNotAllowed);
    EXPECT_EQ(refused_out, "");
    EXPECT_EQ(server.batches(), (Texts{std::string(kLoginSysadminSql), active_user_sql("jnovak")}));
    // The state stays with the earlier session.
    EXPECT_EQ(p.state().current_config.database, "DbActive");
    EXPECT_EQ(p.state().session->database, "DbActive");
  }
}

TEST(SessionsTds, BadCredentialsGiveTheConnectFailureWithoutThePassword) {
  ScriptedServer server(script());
  Program p(server.address());
  const std::string wrong = "Wrong;Pass{word";
  auto [r, out] = with_output([&] { return cmd::session_login(p.env(), {"sa", wrong, false, "DbActive"}); });
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("Připojení: "));
  EXPECT_THAT(r.error(), HasSubstr("Native error: 18456"));
  EXPECT_THAT(r.error(), HasSubstr("Login failed for user 'sa'."));
  EXPECT_THAT(r.error(), HasSubstr("[Driver={ODBC Driver 18 for SQL Server};Server=" + server.address() +
                                   ";Database=DbActive]"));
  EXPECT_EQ(r.error().find("Wrong"), std::string::npos);
  EXPECT_EQ(r.error().find("Pwd"), std::string::npos);
  EXPECT_EQ(out, "");
  EXPECT_EQ(server.batches(), Texts{});
  // Nothing changed.
  EXPECT_EQ((*cmd::get_start_info(p.env()))["prihlaseno"], false);
  EXPECT_EQ(p.state().user_login, "");
  EXPECT_EQ(p.state().current_config.sql_password, "");
}

TEST(SessionsTds, AfterALaunchFromTheErpALoginIsAcceptedButLogoutIsNot) {
  ScriptedServer server(script());
  Program p(server.address(), true);
  p.env().state->mark_handover_done();
  auto login = with_output([&] { return cmd::session_login(p.env(), {"sa", kSaPassword, false, "DbInactive"}); });
  ASSERT_TRUE(login.first.has_value()) << login.first.error();
  auto [logout, out] = with_output([&] { return cmd::session_logout(p.env()); });
  ASSERT_FALSE(logout.has_value());
  EXPECT_EQ(logout.error(), "Z Tramoru se Lumra neodhlašuje – zavřete okno.");
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.state().user_login, "sa");
  EXPECT_TRUE(p.state().session.has_value());
  EXPECT_EQ((*cmd::get_start_info(p.env()))["zTramoru"], true);
}

TEST(SessionsTds, AdminStatusFailureIsTheQueryFailure) {
  ScriptedServer server(script());
  Program p(server.address());
  ASSERT_TRUE(with_output([&] { return cmd::session_login(p.env(), {"sa", kSaPassword, false, "DbActive"}); })
                  .first.has_value());
  // The server now refuses that login.
  json s = script();
  s["accept_logins"] = json::object();
  server.set_script(s);
  auto r = cmd::admin_status(p.env());
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), HasSubstr("18456"));
  EXPECT_EQ(r.error().find(kSaPassword), std::string::npos);
  EXPECT_EQ(p.state().user_login, "sa");
}

TEST(SessionsTds, AdminStatusUnderWindowsAuthenticationTestsTheCurrentDatabase) {
  ScriptedServer server(script());
  Program p(server.address());
  p.env().state->with([](AppState& s) { s.current_config.auth = "windows"; });
  // FreeTDS on this machine cannot sign in with Windows authentication, so
  // the test connection fails: it shows that a connection to the current
  // database was tried rather than answering "nothing to test".
  auto r = cmd::admin_status(p.env());
  ASSERT_FALSE(r.has_value()) << r->dump();
  EXPECT_THAT(r.error(), StartsWith("Připojení: "));
  EXPECT_THAT(r.error(), HasSubstr(";Database=DbActive]"));
  EXPECT_EQ(admin_connection(std::nullopt, "windows", "DbActive")->to_json(),
            R"({"dbUser":"","dbPass":"","winAuth":true,"database":"DbActive"})");
}

}  // namespace
}  // namespace lumra
