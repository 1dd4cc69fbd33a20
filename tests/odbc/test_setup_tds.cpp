// The installation wizard end to end: the list commands and the installation
// through the real FreeTDS driver against the scripted TDS server, with the
// server named by a Tramor.INI in a temporary exe folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "admin/schema_update.hpp"
#include "admin/setup.hpp"
#include "core/config.hpp"
#include "base/text.hpp"
#include "embedded.hpp"
#include "platform/user_name.hpp"
#include "support/admin_fixture.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::expected_migration_batches;
using test::ScriptedServer;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json rule(std::string_view sql, const std::string& database, json replies) {
  return {{"sql", std::string(sql)}, {"database", database}, {"replies", std::move(replies)}};
}

// An exe folder whose Tramor.INI names the scripted server (and the ERP's
// system database when given).
struct Wizard : test::ExeFolder {
  Wizard(const ScriptedServer& server, const std::string& systemdb)
      : ExeFolder(test::tramor_ini(server.address(), systemdb)) {}
};

// (database, sql) of every batch the server received.
std::vector<std::pair<std::string, std::string>> sent(const ScriptedServer& server) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& r : server.records("batch")) {
    if (r.value("driver", false)) continue;
    out.emplace_back(r["database"].get<std::string>(), r["sql"].get<std::string>());
  }
  return out;
}

json accept_admin() { return {{"sa", "heslo"}}; }

// ---------------------------------------------------------------------------
// setup_list_databases

TEST(SetupListDatabases, ErpListFilteredByAccessAndProbedOneByOne) {
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"databases", {"master", "TramorSys", "FIRMA", "Sklad", "Stara", "tempdb"}},
      {"rules",
       {rule(kSetupErpDatabasesSql, "TramorSys",
             {tds::rows({"SysJmeno"}, {{"Firma"}, {"Archiv"}, {"Sklad"}, {"Stara"}})}),
        rule(kSetupAccessibleDatabasesSql, "master",
             {tds::rows({"name"}, {{"master"}, {"tempdb"}, {"Stara"}, {"FIRMA"}, {"Sklad"}})}),
        rule(kInstallProbeSql, "FIRMA", {tds::rows({""}, {{"1.1.32\u001f16"}})}),
        rule(kInstallProbeSql, "Sklad", {tds::rows({""}, {{""}})}),
        rule(kInstallProbeSql, "Stara", {tds::rows({""}, {{" ?\u001f0 "}})})}},
  });
  Wizard w(server, "TramorSys");
  auto answer = cmd::setup_list_databases(w.env, "sa", "heslo", false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"name":"Firma","installed":true,"version":"1.1.32","schema":16},)"
            R"({"name":"Sklad","installed":false,"version":"","schema":0},)"
            R"({"name":"Stara","installed":true,"version":"?","schema":0}])");
  using P = std::pair<std::string, std::string>;
  // The ERP's spelling goes into the probe's connection; the server matches
  // database names without case, as SQL Server does.
  EXPECT_EQ(sent(server), (std::vector<P>{{"TramorSys", std::string(kSetupErpDatabasesSql)},
                                          {"master", std::string(kSetupAccessibleDatabasesSql)},
                                          {"Firma", std::string(kInstallProbeSql)},
                                          {"Sklad", std::string(kInstallProbeSql)},
                                          {"Stara", std::string(kInstallProbeSql)}}));
  for (const json& login : server.logins()) {
    EXPECT_EQ(login["user"], "sa");
    EXPECT_EQ(login["password"], "heslo");
  }
}

TEST(SetupListDatabases, WithoutSystemDatabaseTheAccessibleOnesWithoutSystemNames) {
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules",
       {rule(kSetupAccessibleDatabasesSql, "master",
             {tds::rows({"name"}, {{"master"}, {"Zeta"}, {"model"}, {"msdb"}, {"tempdb"}, {"Alfa"}})}),
        rule(kInstallProbeSql, "Zeta", {tds::rows({""}, {{"1.1.30\u001f9"}})}),
        rule(kInstallProbeSql, "Alfa",
             {tds::failure(916, "The server principal \"sa\" is not able to access the database \"Alfa\".", 14)})}},
  });
  Wizard w(server, "");
  auto answer = cmd::setup_list_databases(w.env, "sa", "heslo", false);
  ASSERT_TRUE(answer) << answer.error();
  // The server's order is kept; a database the probe cannot read is not installed.
  EXPECT_EQ(answer->dump(), R"([{"name":"Zeta","installed":true,"version":"1.1.30","schema":9},)"
                            R"({"name":"Alfa","installed":false,"version":"","schema":0}])");
  EXPECT_EQ(sent(server).size(), 3u);
}

TEST(SetupListDatabases, ErpListUnreadableFallsBackToTheServersList) {
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules",
       {rule(kSetupErpDatabasesSql, "TramorSys", {tds::failure(208, "Invalid object name 'dbo.TabDBTramor'.")}),
        rule(kSetupAccessibleDatabasesSql, "master", {tds::rows({"name"}, {{"master"}, {"Firma"}})}),
        rule(kInstallProbeSql, "Firma", {tds::rows({""}, {{""}})})}},
  });
  Wizard w(server, "TramorSys");
  testing::internal::CaptureStdout();
  auto answer = cmd::setup_list_databases(w.env, "sa", "heslo", false);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"([{"name":"Firma","installed":false,"version":"","schema":0}])");
  EXPECT_THAT(out, StartsWith("[setup] seznam databází Tramoru v TramorSys nelze přečíst, průvodce dostane databáze, "
                              "které přihlášení smí otevřít: SQL: "));
  EXPECT_THAT(out, HasSubstr("Invalid object name 'dbo.TabDBTramor'."));
  EXPECT_EQ(out.find("[setup]", 1), std::string::npos);  // one note
}

// ---------------------------------------------------------------------------
// setup_list_users

TEST(SetupListUsers, LoginsWithNamesFlagsAndSysadminsInOrder) {
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules",
       {rule(kSetupLoginsSql, "Firma",
             {tds::rows({"LoginName"}, {{"ADAM"}, {"adam"}, {"Bob"}, {"cyril"}, {"novak"}, {"sa"}})}),
        rule(kSetupFullNamesSql, "TramorSys",
             {tds::rows({"LoginName", "FullName"}, {{"NOVAK", "Jan Novák"}, {"sa", ""}, {"Bob", "Bob Malý"}})}),
        rule(kSetupUserFlagsSql, "Firma",
             {tds::rows({"LoginName", "IsActive"}, {{"Bob", "1"}, {"adam", "1"}, {"Adam", "1"}, {"novak", "0"}})}),
        rule(kSetupSysadminSql, "Firma",
             {tds::rows({"LoginName", "F"}, {{"ADAM", "0"}, {"adam", "0"}, {"sa", "1"}, {"Bob", "0"}})})}},
  });
  Wizard w(server, "TramorSys");
  testing::internal::CaptureStdout();
  auto answer = cmd::setup_list_users(w.env, "sa", "heslo", false, "Firma");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"login":"ADAM","full_name":"","is_active":true,"sysadmin":false},)"
            R"({"login":"adam","full_name":"","is_active":true,"sysadmin":false},)"
            R"({"login":"Bob","full_name":"Bob Malý","is_active":true,"sysadmin":false},)"
            R"({"login":"cyril","full_name":"","is_active":null,"sysadmin":false},)"
            R"({"login":"novak","full_name":"Jan Novák","is_active":false,"sysadmin":false},)"
            R"({"login":"sa","full_name":"","is_active":null,"sysadmin":true}])");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(sent(server), (std::vector<P>{{"Firma", std::string(kSetupLoginsSql)},
                                          {"TramorSys", std::string(kSetupFullNamesSql)},
                                          {"Firma", std::string(kSetupUserFlagsSql)},
                                          {"Firma", std::string(kSetupSysadminSql)}}));
}

TEST(SetupListUsers, WithoutSystemDatabaseNoFullNamesAndNoUserTable) {
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules",
       {rule(kSetupLoginsSql, "Firma", {tds::rows({"LoginName"}, {{"novak"}, {"dvorak"}})}),
        // Without Tabx_Lumra_Users the statement yields no result set.
        rule(kSetupUserFlagsSql, "Firma", {{{"done", true}}}),
        rule(kSetupSysadminSql, "Firma", {tds::rows({"LoginName", "F"}, {{"novak", "0"}, {"dvorak", "0"}})})}},
  });
  Wizard w(server, "");
  auto answer = cmd::setup_list_users(w.env, "sa", "heslo", false, "Firma");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"([{"login":"dvorak","full_name":"","is_active":null,"sysadmin":false},)"
                            R"({"login":"novak","full_name":"","is_active":null,"sysadmin":false}])");
  EXPECT_EQ(sent(server).size(), 3u);
}

TEST(SetupListUsers, DatabaseWithoutErpTablesGivesEmptyListAndTheNote) {
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules",
       {rule(kSetupLoginsSql, "Firma", {tds::failure(208, "Invalid object name 'dbo.TabUziv'.")}),
        rule(kSetupSysadminSql, "Firma", {tds::failure(208, "Invalid object name 'dbo.TabUziv'.")}),
        rule(kSetupUserFlagsSql, "Firma", {{{"done", true}}})}},
  });
  Wizard w(server, "");
  testing::internal::CaptureStdout();
  auto answer = cmd::setup_list_users(w.env, "sa", "heslo", false, "Firma");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "[]");
  EXPECT_THAT(out, StartsWith("[setup] členství v roli sysadmin nelze přečíst, u všech bude false: SQL: "));
  EXPECT_THAT(out, HasSubstr("Native error: 208"));
  EXPECT_THAT(out, HasSubstr("Invalid object name 'dbo.TabUziv'."));
}

TEST(SetupLists, WrongPasswordGivesEmptyListsAndOneNoteWithoutSecrets) {
  ScriptedServer server({{"accept_logins", accept_admin()}});
  Wizard w(server, "TramorSys");

  testing::internal::CaptureStdout();
  auto users = cmd::setup_list_users(w.env, "sa", "spatne-heslo", false, "Firma");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(users) << users.error();
  EXPECT_EQ(users->dump(), "[]");
  EXPECT_THAT(out, StartsWith("[setup] členství v roli sysadmin nelze přečíst, u všech bude false: Připojení: "));
  EXPECT_THAT(out, HasSubstr("18456"));
  EXPECT_EQ(out.find("[setup]", 1), std::string::npos);  // one note only
  EXPECT_EQ(out.find("spatne-heslo"), std::string::npos);
  EXPECT_EQ(out.find("Pwd="), std::string::npos);

  testing::internal::CaptureStdout();
  auto databases = cmd::setup_list_databases(w.env, "sa", "spatne-heslo", false);
  out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(databases) << databases.error();
  EXPECT_EQ(databases->dump(), "[]");
  EXPECT_TRUE(sent(server).empty());
  // The empty list says why in one line: the refused login, no secret.
  EXPECT_THAT(out, StartsWith("[setup] databáze na serveru nelze přečíst, průvodce dostane prázdný seznam: Připojení: "));
  EXPECT_THAT(out, HasSubstr("Native error: 18456"));
  EXPECT_EQ(out.find("[setup]", 1), std::string::npos);  // one note
  EXPECT_EQ(out.find("spatne-heslo"), std::string::npos);
  EXPECT_EQ(out.find("Pwd="), std::string::npos);
}

// A server out of reach, and credentials no connection string can carry,
// are named in the one line as well.
TEST(SetupLists, EmptyDatabaseListSaysWhy) {
  struct Case {
    std::string server, user, says;
  };
  const std::vector<Case> cases = {
      {test::unreachable_server_address(), "sa", "State: 08"},
      {"127.0.0.1,99999", "sa", "hodnota Server má za čárkou port"},
      {"127.0.0.1,1433", "DOMENA\\sa", "hodnota Uid obsahuje zpětné lomítko"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " " + c.user);
    test::ExeFolder w(test::tramor_ini(c.server, ""));
    testing::internal::CaptureStdout();
    auto databases = cmd::setup_list_databases(w.env, c.user, "tajne-heslo", false);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(databases) << databases.error();
    EXPECT_EQ(databases->dump(), "[]");
    EXPECT_THAT(out, StartsWith("[setup] databáze na serveru nelze přečíst, průvodce dostane prázdný seznam: "));
    EXPECT_THAT(out, HasSubstr(c.says));
    EXPECT_EQ(out.find("tajne-heslo"), std::string::npos);
  }
}

TEST(SetupLists, WindowsAuthenticationSendsNoLoginOfItsOwn) {
  // FreeTDS cannot do integrated login here; what matters is that the
  // typed credentials are not used and the failure is absorbed.
  ScriptedServer server({{"accept_logins", accept_admin()}});
  Wizard w(server, "");
  testing::internal::CaptureStdout();
  auto databases = cmd::setup_list_databases(w.env, "sa", "heslo", true);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(databases) << databases.error();
  EXPECT_EQ(databases->dump(), "[]");
  for (const json& login : server.logins()) EXPECT_NE(login.value("password", ""), "heslo");
}

// ---------------------------------------------------------------------------
// setup_install_db

cmd::InstallRequest page_request(const std::string& database) {
  cmd::InstallRequest r;
  r.token = "tok-123";
  r.db_user = "sa";
  r.db_pass = "heslo";
  r.win_auth = false;
  r.runtime_auth = "sql";
  r.database = database;
  r.modules = {"kontext"};
  r.users = {{"O'Brien", true}, {"novak", false}};
  return r;
}

// What install_schema sends, built from the same pieces the command uses.
std::vector<std::string> expected_install_batches(const cmd::InstallRequest& page) {
  InstallRequest r;
  r.database = page.database;
  r.users = page.users;
  r.token = page.token;
  SqlCredentials derived = derive_sql_login(page.token);
  r.login = derived.login;
  r.password = derived.password;
  r.runtime_auth = runtime_auth_for(page.runtime_auth);
  return install_batches(embedded::install_sql(), r, platform::user_name());
}

TEST(SetupInstallDb, SendsEveryBatchToTheNamedDatabaseThenEveryMigration) {
  ScriptedServer server({{"accept_logins", accept_admin()}, {"default", {{{"done", true}}}}});
  Wizard w(server, "");
  cmd::InstallRequest page = page_request("Firma");
  auto answer = cmd::setup_install_db(w.env, page);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  std::vector<std::string> install = expected_install_batches(page);
  ASSERT_EQ(install.size(), 37u);
  std::vector<std::string> expected = install;
  for (std::string& m : expected_migration_batches(0, platform::user_name())) expected.push_back(m);
  std::vector<std::string> got = server.batches();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "batch " << i + 1;

  EXPECT_EQ(got[0], "USE [Firma]");
  const SqlCredentials derived = derive_sql_login("tok-123");
  EXPECT_THAT(got[3], HasSubstr("N'" + derived.password + "'"));
  EXPECT_THAT(got[8], HasSubstr("(N'O''Brien', 1), (N'novak', 0)"));
  EXPECT_THAT(got.back(), HasSubstr("VALUES (17, N'"));

  // Every batch on a connection of its own, all in the named database, with
  // the administrator's login.
  std::set<json> conns;
  for (const json& r : server.records("batch")) {
    if (r.value("driver", false)) continue;
    EXPECT_TRUE(iequals_ascii(r["database"].get<std::string>(), "Firma")) << r.dump();
    conns.insert(r["conn"]);
  }
  EXPECT_EQ(conns.size(), got.size());
  for (const json& login : server.logins()) {
    EXPECT_EQ(login["user"], "sa");
    EXPECT_EQ(login["database"], "Firma");
  }
}

TEST(SetupInstallDb, StopsAtTheFirstFailingBatchWithItsTextAndRunsNoMigration) {
  cmd::InstallRequest page = page_request("Firma");
  std::vector<std::string> install = expected_install_batches(page);
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules", {{{"sql", install[7]}, {"replies", {tds::failure(208, "Invalid object name 'dbo.TabCisZam'.")}}}}},
      {"default", {{{"done", true}}}},
  });
  Wizard w(server, "");
  auto answer = cmd::setup_install_db(w.env, page);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("SQL: "));
  EXPECT_THAT(answer.error(), HasSubstr("Native error: 208"));
  EXPECT_THAT(answer.error(), HasSubstr("Invalid object name 'dbo.TabCisZam'."));
  EXPECT_EQ(answer.error().find(derive_sql_login("tok-123").password), std::string::npos);
  EXPECT_EQ(server.batches(), std::vector<std::string>(install.begin(), install.begin() + 8));
}

TEST(SetupInstallDb, ALaterStatementsErrorInABatchStopsTheInstallation) {
  cmd::InstallRequest page = page_request("Firma");
  std::vector<std::string> install = expected_install_batches(page);
  // The MERGE batch: the table guard succeeds, the MERGE itself is refused.
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules",
       {{{"sql", install[8]},
         {"replies",
          {{{"rowcount", 0}},
           tds::failure(8672, "The MERGE statement attempted to UPDATE or DELETE the same row more than once.")}}}}},
      {"default", {{{"done", true}}}},
  });
  Wizard w(server, "");
  auto answer = cmd::setup_install_db(w.env, page);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("Native error: 8672"));
  EXPECT_EQ(server.batches().size(), 9u);
}

TEST(SetupInstallDb, MigrationFailureIsTheAnswerAfterTheWholeScript) {
  cmd::InstallRequest page = page_request("Firma");
  page.runtime_auth = "Windows";  // not exactly "windows": the sql-only batches are active
  std::vector<std::string> install = expected_install_batches(page);
  EXPECT_THAT(install[3], HasSubstr("IF 'sql' = 'sql'"));
  std::string record1 = migration_record_statement(1, platform::user_name());
  ScriptedServer server({
      {"accept_logins", accept_admin()},
      {"rules", {{{"sql", record1}, {"replies", {tds::failure(229, "The INSERT permission was denied.", 14)}}}}},
      {"default", {{{"done", true}}}},
  });
  Wizard w(server, "");
  auto answer = cmd::setup_install_db(w.env, page);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Migrace 1 proběhla, ale nešla zapsat: SQL: "));
  EXPECT_THAT(answer.error(), HasSubstr("Native error: 229"));
  auto got = server.batches();
  ASSERT_EQ(got.size(), 37u + 2u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 37), install);
  EXPECT_EQ(got.back(), record1);
}

TEST(SetupInstallDb, DatabaseNameQuotedForEachPlace) {
  cmd::InstallRequest page = page_request("Fir]ma's");
  page.users.clear();
  ScriptedServer server({{"accept_logins", accept_admin()},
                         {"rules", {{{"sql_prefix", "IF NOT EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Log'"},
                                     {"replies", {tds::failure(50000, "stop here")}}}}},
                         {"default", {{{"done", true}}}}});
  Wizard w(server, "");
  auto answer = cmd::setup_install_db(w.env, page);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("stop here"));
  auto got = server.batches();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "USE [Fir]]ma's]");
  for (const json& login : server.logins()) EXPECT_EQ(login["database"], "Fir]ma's");
}

TEST(SetupInstallDb, UnreachableServerAnswersTheConnectionFailure) {
  test::TempDir dir;
  dir.write("Tramor.INI", "[sqlserver]\nserver=" + test::unreachable_server_address() + "\n");
  CommandEnv env;
  env.state = make_state(Config{}, false);
  env.exe_folder = dir.path();
  auto answer = cmd::setup_install_db(env, page_request("Firma"));
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Připojení: "));
  EXPECT_THAT(answer.error(), HasSubstr("[Driver="));
  EXPECT_EQ(answer.error().find("heslo"), std::string::npos);
}

}  // namespace
}  // namespace lumra
