// Opt-in test against a real SQL Server: users, access modes, profiles, the
// audit list and the table catalogue, round trip through the command bodies
// in a scratch database that holds the program's tables.
//
// Runs only when LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD name a
// server and an administrator login (through FreeTDS); otherwise it reports
// itself skipped. The scratch database is removed at the end.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/katalog.hpp"
#include "admin/podpis_spravce.hpp"
#include "admin/profiles.hpp"
#include "admin/settings.hpp"
#include "core/database.hpp"
#include "platform/user_name.hpp"
#include "support/it_server.hpp"
#include "support/odbc_env.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::ordered_json;

// The program's tables as the installation and the migrations leave them.
const char* const kSchema[] = {
    "CREATE TABLE dbo.Tabx_Lumra_Deny (LoginName nvarchar(100) NOT NULL, TableName nvarchar(128) NOT NULL, "
    "PRIMARY KEY (LoginName, TableName))",
    "CREATE TABLE dbo.Tabx_Lumra_Users (LoginName nvarchar(100) NOT NULL PRIMARY KEY, IsActive bit NOT NULL DEFAULT 1, "
    "AccessMode nvarchar(10) NOT NULL CONSTRAINT DF_Tabx_Lumra_Users_AccessMode DEFAULT 'vse')",
    "CREATE TABLE dbo.Tabx_Lumra_Profiles (ID int IDENTITY(1,1) PRIMARY KEY, Nazev nvarchar(100) NOT NULL, "
    "Popis nvarchar(400) NULL, Typ nvarchar(10) NOT NULL CONSTRAINT DF_Tabx_Lumra_Profiles_Typ DEFAULT 'povolene')",
    "CREATE UNIQUE INDEX UX_Tabx_Lumra_Profiles_Nazev ON dbo.Tabx_Lumra_Profiles (Nazev)",
    "CREATE TABLE dbo.Tabx_Lumra_ProfileTables (IDProfile int NOT NULL, TableName nvarchar(128) NOT NULL, "
    "CONSTRAINT PK_Tabx_Lumra_ProfileTables PRIMARY KEY (IDProfile, TableName), CONSTRAINT "
    "FK_Tabx_Lumra_ProfileTables_Profile FOREIGN KEY (IDProfile) REFERENCES dbo.Tabx_Lumra_Profiles(ID))",
    "CREATE TABLE dbo.Tabx_Lumra_UserProfiles (LoginName nvarchar(100) NOT NULL, IDProfile int NOT NULL, "
    "CONSTRAINT PK_Tabx_Lumra_UserProfiles PRIMARY KEY (LoginName, IDProfile), CONSTRAINT "
    "FK_Tabx_Lumra_UserProfiles_Profile FOREIGN KEY (IDProfile) REFERENCES dbo.Tabx_Lumra_Profiles(ID))",
    "CREATE TABLE dbo.Tabx_Lumra_AccessAudit (ID int IDENTITY(1,1) PRIMARY KEY, DatumCas datetime NOT NULL DEFAULT "
    "GETDATE(), Kdo nvarchar(100) NULL, Koho nvarchar(100) NULL, Co nvarchar(400) NULL)",
    "INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', 'TabMz*'), (N'O''Brien', 'TabKmen')",
    "CREATE TABLE dbo.TabMzdy (ID int)",
    "CREATE TABLE dbo.TabKmen (ID int)",
    "CREATE TABLE dbo.TabxXLumra_Podobna (ID int)",
};

class SettingsOnRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::it_server_from_environment();
    if (!server_) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD are not set";
    database_ = "lumra_it_" + test::random_hex8() + "]'x";
    auto master = server_->connection_string("master");
    ASSERT_TRUE(master);
    master_ = *master;
    auto created = test::create_scratch_database(master_, database_);
    ASSERT_TRUE(created) << created.error();
    created_ = true;
    folder_.write("Tramor.INI", "[SqlServer]\r\nServer=" + server_->server + "\r\n");
    env_.state = make_state(Config{}, false);
    env_.exe_folder = folder_.path();
    conn_ = Pripojeni{server_->user, server_->password, false, database_};
  }

  void TearDown() override {
    if (!created_) return;
    test::drop_scratch_database(master_, database_);
  }

  void create_schema() {
    auto db = admin_connection_string(conn_, folder_.path());
    ASSERT_TRUE(db);
    test::run_statements(*db, kSchema);
  }

  std::string dump(const CommandResult& r) { return r ? r->dump() : "error: " + r.error(); }

  std::optional<test::ItServer> server_;
  std::string database_, master_;
  bool created_ = false;
  test::TempDir folder_;
  CommandEnv env_;
  Pripojeni conn_;
};

TEST_F(SettingsOnRealServer, WithoutTheTablesTheReadsAnswerDefaults) {
  EXPECT_EQ(dump(cmd::settings_get_access(env_, conn_, "O'Brien")), R"({"mode":"vse","profiles":[]})");
  EXPECT_EQ(dump(cmd::settings_list_profiles(env_, conn_)), "[]");
  EXPECT_EQ(dump(cmd::settings_list_audit(env_, conn_)), "[]");
  EXPECT_EQ(dump(cmd::settings_list_tables(env_, conn_)), "[]");
  EXPECT_FALSE(cmd::settings_get_profile_tables(env_, conn_, 1));
  auto role = cmd::settings_is_sysadmin(env_, conn_);
  ASSERT_TRUE(role) << role.error();
  EXPECT_TRUE(role->is_boolean());
}

TEST_F(SettingsOnRealServer, UsersAccessProfilesAndAuditRoundTrip) {
  create_schema();
  const std::string author = platform::user_name();

  // Users: an inactive new login is not added; an active one gets mode vyber.
  ASSERT_EQ(dump(cmd::settings_save_users(env_, conn_, {{"O'Brien", true}, {"novák", false}, {"eva", true}})), "null");
  EXPECT_EQ(dump(cmd::settings_get_access(env_, conn_, "O'Brien")), R"({"mode":"vyber","profiles":[]})");
  auto db = admin_connection_string(conn_, folder_.path()).value();
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM dbo.Tabx_Lumra_Users WHERE LoginName = N'novák'").value(),
            std::vector<std::string>{"0"});

  // Profiles: create, find by name, rewrite the tables.
  auto id = cmd::settings_save_profile(env_, conn_, 0, " Sklad O'Neil ", "povolene", {"TabA", "Tab'B"});
  ASSERT_TRUE(id) << id.error();
  const int pid = id->get<int>();
  EXPECT_EQ(dump(cmd::settings_save_profile(env_, conn_, -1, "Sklad O'Neil", "zakazane", {"TabA", "TabC"})),
            std::to_string(pid));
  auto tables = cmd::settings_get_profile_tables(env_, conn_, pid);
  ASSERT_TRUE(tables) << tables.error();
  EXPECT_EQ(tables->size(), 2u);
  EXPECT_EQ(dump(cmd::settings_list_profiles(env_, conn_)),
            R"([{"id":)" + std::to_string(pid) + R"(,"nazev":"Sklad O'Neil","typ":"povolene","tabulek":2,"uzivatelu":0}])");

  // A table named twice fails the rewrite and keeps the old list.
  EXPECT_FALSE(cmd::settings_save_profile(env_, conn_, pid, "Sklad O'Neil", "povolene", {"TabX", "TabX"}));
  EXPECT_EQ(dump(cmd::settings_get_profile_tables(env_, conn_, pid)), dump(tables));

  // Access with the profile, then the audit row.
  ASSERT_EQ(dump(cmd::settings_save_access(env_, conn_, "O'Brien", "vyber", {pid})), "null");
  EXPECT_EQ(dump(cmd::settings_get_access(env_, conn_, "O'Brien")),
            R"({"mode":"vyber","profiles":[)" + std::to_string(pid) + "]}");
  auto audit = cmd::settings_list_audit(env_, conn_);
  ASSERT_TRUE(audit) << audit.error();
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0]["kdo"], author);
  EXPECT_EQ((*audit)[0]["koho"], "O'Brien");
  EXPECT_EQ((*audit)[0]["co"], "režim vyber, profilů 1");
  EXPECT_EQ((*audit)[0]["kdy"].get<std::string>().size(), 19u);

  // An id that names no profile fails as a whole: no change, no audit row.
  EXPECT_FALSE(cmd::settings_save_access(env_, conn_, "O'Brien", "vse", {pid, 2000000000}));
  EXPECT_FALSE(cmd::settings_save_access(env_, conn_, "O'Brien", "vse", {pid, pid}));
  EXPECT_EQ(dump(cmd::settings_get_access(env_, conn_, "O'Brien")),
            R"({"mode":"vyber","profiles":[)" + std::to_string(pid) + "]}");
  EXPECT_EQ(cmd::settings_list_audit(env_, conn_)->size(), 1u);

  // Switching off keeps mode and profiles.
  ASSERT_EQ(dump(cmd::settings_save_users(env_, conn_, {{"O'Brien", false}})), "null");
  EXPECT_EQ(query_rows(db, "SELECT CAST(IsActive AS nvarchar(1)) + AccessMode FROM dbo.Tabx_Lumra_Users WHERE "
                           "LoginName = N'O''Brien'")
                .value(),
            std::vector<std::string>{"0vyber"});

  // Deleting the profile takes its links along.
  ASSERT_EQ(dump(cmd::settings_delete_profile(env_, conn_, pid)), "null");
  EXPECT_EQ(dump(cmd::settings_list_profiles(env_, conn_)), "[]");
  EXPECT_EQ(dump(cmd::settings_get_access(env_, conn_, "O'Brien")), R"({"mode":"vyber","profiles":[]})");
  EXPECT_EQ(dump(cmd::settings_delete_profile(env_, conn_, pid)), "null");

  // The catalogue: the program's tables left out, the global pattern marks.
  EXPECT_EQ(dump(cmd::settings_list_tables(env_, conn_)),
            R"([{"name":"TabKmen","zakazano":false},{"name":"TabMzdy","zakazano":true},)"
            R"({"name":"TabxXLumra_Podobna","zakazano":false}])");
}

TEST_F(SettingsOnRealServer, ManyUsersInChunks) {
  create_schema();
  std::vector<UserState> users;
  for (int i = 0; i < 1801; ++i) users.push_back({"u" + std::to_string(i), i % 3 != 0});
  ASSERT_EQ(dump(cmd::settings_save_users(env_, conn_, users)), "null");
  auto db = admin_connection_string(conn_, folder_.path()).value();
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM dbo.Tabx_Lumra_Users").value(), std::vector<std::string>{"1200"});
}

}  // namespace
}  // namespace lumra
