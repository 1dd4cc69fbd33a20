// Uninstallation end to end: the seven removal statements through the real
// FreeTDS driver against the scripted TDS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "admin/uninstall.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Written out here rather than taken from the module, so a changed statement shows.
const std::vector<std::string> kExpected = {
    "IF OBJECT_ID('dbo.TabExtKom', 'U') IS NOT NULL DELETE FROM dbo.TabExtKom WHERE Skupina IN (N'Lumra', N'LU/TRA')",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP PROCEDURE dbo.' + QUOTENAME(name) + N';' FROM sys.procedures WHERE schema_id = SCHEMA_ID('dbo') AND name LIKE 'epx[_]Lumra[_]%' IF @sql <> N'' EXEC sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP FUNCTION dbo.' + QUOTENAME(name) + N';' FROM sys.objects WHERE schema_id = SCHEMA_ID('dbo') AND type IN ('FN', 'IF', 'TF') AND name LIKE 'efx[_]Lumra[_]%' IF @sql <> N'' EXEC sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP VIEW dbo.' + QUOTENAME(name) + N';' FROM sys.views WHERE schema_id = SCHEMA_ID('dbo') AND name LIKE 'hvw[_]Lumra[_]%' IF @sql <> N'' EXEC sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'ALTER TABLE dbo.' + QUOTENAME(OBJECT_NAME(parent_object_id)) + N' DROP CONSTRAINT ' + QUOTENAME(name) + N';' FROM sys.foreign_keys WHERE OBJECT_NAME(parent_object_id) LIKE 'Tabx[_]Lumra[_]%' IF @sql <> N'' EXEC sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP TABLE dbo.' + QUOTENAME(name) + N';' FROM sys.tables WHERE schema_id = SCHEMA_ID('dbo') AND name LIKE 'Tabx[_]Lumra[_]%' IF @sql <> N'' EXEC sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP USER ' + QUOTENAME(name) + N';' FROM sys.database_principals WHERE type = 'S' AND (name = 'lumra' OR name LIKE 'lumra[_]%') IF @sql <> N'' EXEC sp_executesql @sql",
};

struct AdminFolder : test::ExeFolder {
  explicit AdminFolder(const std::string& server_address) : ExeFolder(test::tramor_ini(server_address)) {}
};

Pripojeni admin() {
  Pripojeni p;
  p.db_user = "sa";
  p.db_pass = "heslo";
  p.database = "Firma";
  return p;
}

TEST(SetupUninstallDb, SendsTheSevenStatementsInOrderEachOnItsOwnConnection) {
  ScriptedServer server({{"accept_logins", {{"sa", "heslo"}}}, {"default", {{{"rowcount", 0}}}}});
  AdminFolder s(server.address());
  auto answer = cmd::setup_uninstall_db(s.env, admin());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(server.batches(), kExpected);
  std::set<int> conns;
  for (const json& r : server.records("batch")) {
    if (r.value("driver", false)) continue;
    EXPECT_EQ(r["database"], "Firma");
    conns.insert(r["conn"].get<int>());
  }
  EXPECT_EQ(conns.size(), 7u);
}

TEST(SetupUninstallDb, StopsAtTheFirstFailureWithItsText) {
  ScriptedServer server({{"accept_logins", {{"sa", "heslo"}}},
                         {"rules", {{{"sql", kExpected[3]},
                                     {"replies", {{{"error", {{"number", 3701}, {"class", 14},
                                                              {"message", "Cannot drop the view 'hvw_Lumra_X', "
                                                                          "because it does not exist or you do not "
                                                                          "have permission."}}}}}}}}},
                         {"default", {{{"done", true}}}}});
  AdminFolder s(server.address());
  auto answer = cmd::setup_uninstall_db(s.env, admin());
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("SQL: "));
  EXPECT_THAT(answer.error(), HasSubstr("Native error: 3701"));
  EXPECT_EQ(server.batches(), std::vector<std::string>(kExpected.begin(), kExpected.begin() + 4));

  // A second run starts from the beginning and completes once the cause is gone.
  server.set_script({{"accept_logins", {{"sa", "heslo"}}}, {"default", {{{"done", true}}}}});
  server.clear_records();
  ASSERT_TRUE(cmd::setup_uninstall_db(s.env, admin()));
  EXPECT_EQ(server.batches(), kExpected);
}

TEST(SetupUninstallDb, WrongPasswordIsTheConnectionFailureWithoutSecrets) {
  ScriptedServer server({{"accept_logins", {{"sa", "heslo"}}}});
  AdminFolder s(server.address());
  Pripojeni p = admin();
  p.db_pass = "tajne-spatne";
  auto answer = cmd::setup_uninstall_db(s.env, p);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Připojení: "));
  EXPECT_THAT(answer.error(), HasSubstr("18456"));
  EXPECT_EQ(answer.error().find("tajne-spatne"), std::string::npos);
  EXPECT_TRUE(server.batches().empty());
}

TEST(SetupUninstallDb, NoServerConfiguredFailsToConnect) {
  test::TempDir dir;
  CommandEnv env;
  env.state = make_state(Config{}, false);
  env.exe_folder = dir.path();
  auto answer = cmd::setup_uninstall_db(env, admin());
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Připojení: "));
}

}  // namespace
}  // namespace lumra
