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

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "admin/schema_update.hpp"
#include "admin/setup.hpp"
#include "admin/uninstall.hpp"
#include "core/config.hpp"
#include "core/database.hpp"
#include "platform/user_name.hpp"
#include "support/odbc_env.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::ordered_json;

struct Server {
  std::string server, user, password;
};

std::optional<Server> server_from_environment() {
  const char* s = std::getenv("LUMRA_IT_SERVER");
  const char* u = std::getenv("LUMRA_IT_USER");
  const char* p = std::getenv("LUMRA_IT_PASSWORD");
  if (!s || !u || !p || !*s || !*u) return std::nullopt;
  return Server{s, u, p};
}

std::string random_hex8() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> dist(0, 0xffffffffu);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", dist(rd));
  return buf;
}

std::string bracket(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  return out + "]";
}

std::string literal(std::string_view text) {
  std::string out = "N'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// Stand-ins for the ERP's tables that the program's views and actions need.
const char* const kErpTables[] = {
    R"(CREATE TABLE dbo.TabExtKom (ID int IDENTITY(1,1) PRIMARY KEY, GUID uniqueidentifier NULL, Popis nvarchar(255) NULL,
  UP nvarchar(255) NULL, Parametry nvarchar(255) NULL, IdBrowse int NULL, TextBrowse int NULL, NavaznaAkce int NULL,
  Skupina nvarchar(255) NULL, NazevPodmenu nvarchar(255) NULL, Hotkey int NULL, ParamHe int NULL, Typ int NULL,
  ZobrUkonceni bit NULL, ObnovitPoUkonceni bit NULL, VerejnaAkce bit NULL))",
    R"(CREATE TABLE dbo.TabFiltr (ID int IDENTITY(1,1) PRIMARY KEY, BrowseID int NOT NULL, KdoPosledniPouzil nvarchar(128) NULL,
  PosledniPouziti datetime NULL, Nazev nvarchar(255) NULL, Vytvoril nvarchar(128) NULL, Vytvoreno datetime NULL,
  xSELECT nvarchar(max) NULL, xWHERE nvarchar(max) NULL, xWhereSQL nvarchar(max) NULL, xORDERBY nvarchar(max) NULL,
  xSELECTBarva nvarchar(max) NULL, NazvySloupcu nvarchar(max) NULL))",
    R"(CREATE TABLE dbo.TabCisZam (ID int IDENTITY(1,1) PRIMARY KEY, Cislo int NOT NULL, Jmeno nvarchar(100) NULL,
  Prijmeni nvarchar(100) NULL, RodneCislo nvarchar(20) NULL))",
    R"(CREATE TABLE dbo.TabCisOrg (ID int IDENTITY(1,1) PRIMARY KEY, CisloOrg int NOT NULL UNIQUE, Nazev nvarchar(100) NULL,
  ICO nvarchar(20) NULL, DIC nvarchar(15) NULL, Ulice nvarchar(100) NULL, Misto nvarchar(100) NULL, PSC nvarchar(10) NULL,
  IdZeme nvarchar(3) NULL, JeOdberatel bit NULL, JeDodavatel bit NULL, Jazyk nvarchar(15) NULL, BlokovaniEditoru smallint NULL,
  RezimPenalizace int NULL, Penale int NULL, KonsolidaceStatu int NULL, Legislativa int NULL, PravniForma int NULL))",
    R"(CREATE TABLE dbo.TabHGlob (CisloOrgMin int NULL, CisloOrgMax int NULL, IDAutTypDoSouboru int NULL, AutUlozitDoDB bit NULL,
  AutZahrnoutDoVseobDok tinyint NULL, AutDoSouboruCesta nvarchar(255) NULL, AutVytvorAdresar bit NULL, AutIDDokumStrom int NULL))",
    R"(CREATE TABLE dbo.TabDokladyZbozi (ID int IDENTITY(1,1) PRIMARY KEY, DruhPohybuZbo tinyint NOT NULL,
  RadaDokladu nvarchar(3) NOT NULL, PoradoveCislo int NOT NULL, Realizovano bit NOT NULL DEFAULT 0))",
    R"(CREATE TABLE dbo.TabESServiceMessages (ID int IDENTITY(1,1) PRIMARY KEY, RecipientsList nvarchar(max) NOT NULL,
  MailSubject nvarchar(255) NOT NULL, MailBody nvarchar(max) NOT NULL, HasAttachment bit NOT NULL, Archive bit NOT NULL,
  MailFormat tinyint NOT NULL DEFAULT 0, ReadyToSend bit NOT NULL DEFAULT 1))",
    R"(CREATE TABLE dbo.TabESServiceAttachments (ID int IDENTITY(1,1) PRIMARY KEY, MessageID int NOT NULL,
  Print_browseIdent nvarchar(20) NULL, Print_printFormId int NULL, Print_recordIds nvarchar(max) NULL,
  UsePrintToFileSpecification bit NOT NULL, AttachmentName nvarchar(255) NULL, Print_outputFormatId int NULL,
  Print_saveToDB bit NOT NULL, Print_addToGeneralDocuments tinyint NOT NULL, Print_relativeDirectory nvarchar(255) NOT NULL,
  Print_createDirectory bit NOT NULL, Print_documentTreeId int NULL, Print_addToDocuments bit NOT NULL))",
    R"(CREATE TABLE dbo.TabFormDef (ID int PRIMARY KEY, Nazev nvarchar(255) NOT NULL))",
    R"(CREATE TABLE dbo.TabKmenZbozi (ID int IDENTITY(1,1) PRIMARY KEY, RegCis nvarchar(30) NOT NULL, Nazev1 nvarchar(100) NOT NULL,
  Nazev2 nvarchar(100) NULL, Nazev3 nvarchar(100) NULL, Nazev4 nvarchar(100) NULL, MJEvidence nvarchar(10) NULL,
  Aktualni_Dodavatel int NULL, Minimum_Dodavatel numeric(19,6) NULL, Minimum_Baleni_Dodavatel numeric(19,6) NULL))",
    R"(CREATE TABLE dbo.TabStavSkladu (ID int IDENTITY(1,1) PRIMARY KEY, IDSklad nvarchar(30) NOT NULL, IDKmenZbozi int NOT NULL,
  Mnozstvi numeric(19,6) NOT NULL, Objednano numeric(19,6) NOT NULL, Minimum numeric(19,6) NOT NULL,
  Maximum numeric(19,6) NOT NULL, Blokovano tinyint NOT NULL))",
    R"(CREATE TABLE dbo.TabMJ (Kod nvarchar(10) PRIMARY KEY, Nedelitelna bit NOT NULL))",
    R"(CREATE TABLE dbo.TabDosleObjH02 (ID int PRIMARY KEY, Stornovano bit NOT NULL))",
    R"(CREATE TABLE dbo.TabDosleObjGenProfil (ID int PRIMARY KEY, DruhPohybuZbo tinyint NOT NULL, RadaDokladu nvarchar(3) NOT NULL))",
    R"(CREATE TABLE dbo.TabDruhDokZbo (DruhPohybuZbo tinyint NOT NULL, RadaDokladu nvarchar(3) NOT NULL))",
    R"(CREATE TABLE dbo.TabUziv (LoginName nvarchar(128) NULL))",
    R"(INSERT INTO dbo.TabUziv (LoginName) VALUES (N'O''Brien'), (N'novak'), (N'svoboda'), (NULL), (N''))",
};

class SetupOnRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = server_from_environment();
    if (!server_) GTEST_SKIP() << "LUMRA_IT_SERVER, LUMRA_IT_USER and LUMRA_IT_PASSWORD are not set";
    const std::string hex = random_hex8();
    database_ = "lumra_it_setup_" + hex + "]'x";
    token_ = "it-setup-token-" + hex;
    login_ = derive_sql_login(token_).login;
    master_ = connection("master");
    ASSERT_TRUE(execute_sql(master_, "CREATE DATABASE " + bracket(database_)).has_value());
    created_ = true;
    db_ = connection(database_);
    for (const char* stub : kErpTables) {
      auto r = execute_sql(db_, stub);
      ASSERT_TRUE(r.has_value()) << r.error() << "\n" << stub;
    }
    dir_.write("Tramor.INI", "[sqlserver]\nserver=" + server_->server + "\n");
    env_.state = make_state(session(), false);
    env_.exe_folder = dir_.path();
  }

  void TearDown() override {
    if (!created_) return;
    (void)execute_sql(master_, "ALTER DATABASE " + bracket(database_) + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
    (void)execute_sql(master_, "DROP DATABASE " + bracket(database_));
    (void)execute_sql(master_, "IF SUSER_ID(" + literal(login_) + ") IS NOT NULL DROP LOGIN " + bracket(login_));
  }

  std::string connection(const std::string& database) const {
    auto c = build_connection_string(test::kSqlServerDriverName, server_->server, database,
                                     SqlCredentials{server_->user, server_->password});
    EXPECT_TRUE(c.has_value());
    return c.value_or("");
  }

  // The administrator's own session in the scratch database.
  Config session() const {
    Config c;
    c.server = server_->server;
    c.database = database_;
    c.sql_user = server_->user;
    c.sql_password = server_->password;
    c.auth = "sql";
    c.explicit_credentials = true;
    return c;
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

  std::string value(const std::string& sql) const {
    auto rows = query_rows(db_, sql);
    EXPECT_TRUE(rows.has_value()) << (rows ? std::string() : rows.error()) << "\n" << sql;
    return rows && !rows->empty() ? rows->front() : std::string("<no row>");
  }

  std::optional<ordered_json> listed_database() {
    auto list = cmd::setup_list_databases(env_, server_->user, server_->password, false);
    EXPECT_TRUE(list.has_value());
    if (!list) return std::nullopt;
    for (const auto& db : *list)
      if (db["name"] == database_) return db;
    return std::nullopt;
  }

  std::optional<Server> server_;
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
            "16|16");
  EXPECT_EQ(value("SELECT STRING_AGG(LoginName + N':' + CAST(IsActive AS nvarchar(1)), N',') WITHIN GROUP "
                  "(ORDER BY LoginName) FROM dbo.Tabx_Lumra_Users"),
            "O'Brien:1");
  EXPECT_EQ(value("SELECT Parametry FROM dbo.TabExtKom WHERE IdBrowse = 999999999"), "'" + database_ + "'");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.database_principals WHERE name = " +
                  literal(login_)),
            "1");
  // Full-line comments never reach the server.
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.sql_modules m JOIN sys.objects o ON o.object_id "
                  "= m.object_id WHERE o.name = N'epx_Lumra_SaveContext' AND m.definition LIKE N'%' + CHAR(10) + "
                  "N'--%'"),
            "0");

  auto listed = listed_database();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->dump(), ordered_json({{"name", database_}, {"installed", true}, {"version", "1.1.32"}, {"schema", 16}}).dump());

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
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.Tabx_Lumra_Schema"), "16");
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
  EXPECT_EQ(state->dump(), R"({"current":12,"required":16,"can_update":true})");
  auto applied = cmd::run_schema_update(env_);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->dump(), "[13,14,15,16]");
  EXPECT_EQ(value("SELECT AppliedBy FROM dbo.Tabx_Lumra_Schema WHERE Version = 14"), "O'Brien");
  auto nothing = cmd::run_schema_update(env_);
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(nothing->dump(), "[]");

  // Without the bookkeeping table every block runs again, idempotently.
  ASSERT_TRUE(execute_sql(db_, "DROP TABLE dbo.Tabx_Lumra_Schema").has_value());
  auto all = cmd::run_schema_update(env_);
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->dump(), "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]");

  // Uninstallation, twice.
  auto removed = cmd::setup_uninstall_db(env_, admin());
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.objects WHERE name LIKE 'Tabx[_]Lumra[_]%' OR "
                  "name LIKE 'epx[_]Lumra[_]%' OR name LIKE 'hvw[_]Lumra[_]%'"),
            "0");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM dbo.TabExtKom"), "0");
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.database_principals WHERE name = " +
                  literal(login_)),
            "0");
  auto second = cmd::setup_uninstall_db(env_, admin());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS nvarchar(10)) FROM sys.server_principals WHERE name = " +
                  literal(login_)),
            "1");  // the server login stays

  auto after = listed_database();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["installed"], false);
}

}  // namespace
}  // namespace lumra
