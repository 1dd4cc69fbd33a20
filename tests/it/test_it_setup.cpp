// Opt-in test of the installation commands against a real SQL Server: the
// wizard's lists, installation into a scratch database that holds stand-ins
// for the ERP's tables, a second installation that keeps the data, the
// migration of an older schema, and uninstallation run twice.
//
// Runs only when LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD name a
// server and an administrator login (through FreeTDS); otherwise it reports
// itself skipped. The scratch database and the SQL login that the
// installation creates are removed at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "admin/schema_update.hpp"
#include "admin/setup.hpp"
#include "admin/uninstall.hpp"
#include "core/config.hpp"
#include "core/database.hpp"
#include "core/sql_text.hpp"
#include "platform/user_name.hpp"
#include "support/it_server.hpp"
#include "support/odbc_env.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::ordered_json;

// Beside the stand-ins for the ERP's tables: its user list, which the
// wizard's user list reads.
const char* const kErpUsers[] = {
    R"(CREATE TABLE dbo.TabUziv (LoginName nvarchar(128) NULL))",
    R"(INSERT INTO dbo.TabUziv (LoginName) VALUES (N'O''Brien'), (N'novak'), (N'svoboda'), (NULL), (N''))",
};

class SetupOnRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::it_server_from_environment();
    if (!server_) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD are not set";
    const std::string hex = test::random_hex8();
    database_ = "lumra_it_setup_" + hex + "]'x";
    token_ = "it-setup-token-" + hex;
    login_ = derive_sql_login(token_).login;
    master_ = server_->connection("master");
    ASSERT_TRUE(test::create_scratch_database(master_, database_).has_value());
    created_ = true;
    db_ = server_->connection(database_);
    ASSERT_NO_FATAL_FAILURE(test::run_statements(db_, test::erp_stand_in_tables()));
    ASSERT_NO_FATAL_FAILURE(test::run_statements(db_, kErpUsers));
    dir_.write("Tramor.INI", "[sqlserver]\nserver=" + server_->server + "\n");
    // The administrator's own session in the scratch database.
    env_.state = make_state(server_->session(database_), false);
    env_.exe_folder = dir_.path();
  }

  void TearDown() override {
    if (!created_) return;
    test::drop_scratch_database(master_, database_);
    test::drop_login_if_exists(master_, login_);
  }

  cmd::InstallRequest request(std::vector<UserState> users) const {
    cmd::InstallRequest r;
    r.token = token_;
    r.db_user = server_->user;
    r.db_pass = server_->password;
    r.runtime_auth = "sql";
    r.database = database_;
    r.users = std::move(users);
    return r;
  }

  Pripojeni admin() const {
    Pripojeni p;
    p.db_user = server_->user;
    p.db_pass = server_->password;
    p.database = database_;
    return p;
  }

  std::string value(const std::string& sql) const { return test::first_value(db_, sql); }

  std::optional<ordered_json> listed_database() {
    auto list = cmd::setup_list_databases(env_, server_->user, server_->password, false);
    EXPECT_TRUE(list.has_value());
    if (!list) return std::nullopt;
    for (const auto& db : *list)
      if (db["name"] == database_) return db;
    return std::nullopt;
  }

  std::optional<test::ItServer> server_;
  std::string database_, token_, login_, master_, db_;
  bool created_ = false;
  test::TempDir dir_;
  CommandEnv env_;
};

TEST_F(SetupOnRealServer, InstallReinstallMigrateAndUninstallTwice) {
  // Before: listed, not installed.
  auto before = listed_database();
  ASSERT_TRUE(before.has_value()) << "the scratch database is not listed";
  EXPECT_EQ(before->dump(), ordered_json({{"name", database_}, {"installed", false}, {"version", ""}, {"schema", 0}}).dump());

  // Installation.
  auto installed = cmd::setup_install_db(env_, request({{"O'Brien", true}, {"novak", false}, {"nikdo", false}}));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_TRUE(installed->is_null());
  EXPECT_EQ(value("SELECT InstalledBy + N'|' + Version FROM dbo.Tabx_Lumra_Config"), platform::user_name() + "|1.1.32");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) + N'|' + CAST(MAX(Version) AS nvarchar(10)) FROM "
                  "dbo.Tabx_Lumra_Schema"),
            "17|17");
  EXPECT_EQ(value("SELECT STRING_AGG(LoginName + N':' + CAST(IsActive AS nvarchar(1)), N',') WITHIN GROUP "
                  "(ORDER BY LoginName) FROM dbo.Tabx_Lumra_Users"),
            "O'Brien:1");
  EXPECT_EQ(value("SELECT Parametry FROM dbo.TabExtKom WHERE IdBrowse = 999999999"), "'" + database_ + "'");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.database_principals WHERE name = " +
                  sql_n_literal(login_)),
            "1");
  // Full-line comments never reach the server.
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.sql_modules m JOIN sys.objects o ON o.object_id "
                  "= m.object_id WHERE o.name = N'epx_Lumra_SaveContext' AND m.definition LIKE N'%' + CHAR(10) + "
                  "N'--%'"),
            "0");

  auto listed = listed_database();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->dump(), ordered_json({{"name", database_}, {"installed", true}, {"version", "1.1.32"}, {"schema", 17}}).dump());

  auto users = cmd::setup_list_users(env_, server_->user, server_->password, false, database_);
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(users->dump(), R"([{"login":"O'Brien","full_name":"","is_active":true,"sysadmin":false},)"
                           R"({"login":"novak","full_name":"","is_active":null,"sysadmin":false},)"
                           R"({"login":"svoboda","full_name":"","is_active":null,"sysadmin":false}])");

  // A second installation keeps the data and records no version twice.
  ASSERT_TRUE(execute_sql(db_, "INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES (N'novak', "
                               "N'TabMzdy*')").has_value());
  ASSERT_TRUE(execute_sql(db_, "EXEC dbo.epx_Lumra_SaveUserSettings @Login = N'O''Brien', @Theme = N'dark', "
                               "@FontSize = N'large'").has_value());
  const std::string actions = value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabExtKom");
  const std::string deny_count = value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Deny");
  auto again = cmd::setup_install_db(env_, request({{"novak", true}}));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Config"), "1");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Schema"), "17");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Deny"), deny_count);
  EXPECT_EQ(value("SELECT Theme FROM dbo.Tabx_Lumra_UserSettings WHERE [Login] = N'O''Brien'"), "dark");
  EXPECT_EQ(value("SELECT STRING_AGG(LoginName + N':' + CAST(IsActive AS nvarchar(1)), N',') WITHIN GROUP "
                  "(ORDER BY LoginName) FROM dbo.Tabx_Lumra_Users"),
            "novak:1,O'Brien:1");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabExtKom"), actions);

  // An older schema: the session's migrations bring it up, written by the session login.
  ASSERT_TRUE(execute_sql(db_, "DELETE FROM dbo.Tabx_Lumra_Schema WHERE Version > 12").has_value());
  env_.state->with([](AppState& s) { s.user_login = "O'Brien"; });
  auto state = cmd::get_schema_state(env_);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->dump(), R"({"current":12,"required":17,"can_update":true})");
  auto applied = cmd::run_schema_update(env_);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->dump(), "[13,14,15,16,17]");
  EXPECT_EQ(value("SELECT AppliedBy FROM dbo.Tabx_Lumra_Schema WHERE Version = 14"), "O'Brien");
  auto nothing = cmd::run_schema_update(env_);
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(nothing->dump(), "[]");

  // Without the bookkeeping table every block runs again, idempotently.
  ASSERT_TRUE(execute_sql(db_, "DROP TABLE dbo.Tabx_Lumra_Schema").has_value());
  auto all = cmd::run_schema_update(env_);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->dump(), "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]");

  // Uninstallation, twice.
  auto removed = cmd::setup_uninstall_db(env_, admin());
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.objects WHERE name LIKE 'Tabx[_]Lumra[_]%' OR "
                  "name LIKE 'epx[_]Lumra[_]%' OR name LIKE 'hvw[_]Lumra[_]%'"),
            "0");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabExtKom"), "0");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.database_principals WHERE name = " +
                  sql_n_literal(login_)),
            "0");
  auto second = cmd::setup_uninstall_db(env_, admin());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.server_principals WHERE name = " +
                  sql_n_literal(login_)),
            "1");  // the server login stays

  auto after = listed_database();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["installed"], false);
}

}  // namespace
}  // namespace lumra
