// The installation wizard's pure parts: reading the install probe, the order
// and the matching rules of the user list, the database list filters, the
// answer records, and the install script's batches as they will be sent.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin/setup.hpp"
#include "embedded.hpp"
#include "platform/user_name.hpp"

namespace lumra {
namespace {

using ::testing::HasSubstr;
using Rows = std::expected<std::vector<std::string>, std::string>;

TEST(InstallProbe, ReadsInstalledVersionAndSchema) {
  struct Case {
    const char* name;
    Rows answer;
    bool installed;
    std::string version;
    std::int32_t schema;
  };
  const Case cases[] = {
      {"not installed", Rows{std::vector<std::string>{""}}, false, "", 0},
      {"no row", Rows{std::vector<std::string>{}}, false, "", 0},
      {"failure", Rows{std::unexpected("Připojení: boom")}, false, "", 0},
      {"current", Rows{std::vector<std::string>{"1.1.32\x1f" "16"}}, true, "1.1.32", 16},
      {"no schema table", Rows{std::vector<std::string>{"?\x1f" "0"}}, true, "?", 0},
      {"blanks trimmed", Rows{std::vector<std::string>{"  1.0\x1f 12 \n"}}, true, "1.0", 12},
      {"only the first row", Rows{std::vector<std::string>{"1.0\x1f" "3", "2.0\x1f" "9"}}, true, "1.0", 3},
      {"signed schema", Rows{std::vector<std::string>{"1.0\x1f+7"}}, true, "1.0", 7},
      {"negative schema", Rows{std::vector<std::string>{"1.0\x1f-2"}}, true, "1.0", -2},
      {"schema not a number", Rows{std::vector<std::string>{"1.0\x1f" "1x"}}, true, "1.0", 0},
      {"schema overflows", Rows{std::vector<std::string>{"1.0\x1f" "2147483648"}}, true, "1.0", 0},
      {"schema at the limit", Rows{std::vector<std::string>{"1.0\x1f" "2147483647"}}, true, "1.0", 2147483647},
      {"no second piece", Rows{std::vector<std::string>{"1.0"}}, true, "1.0", 0},
      {"empty schema piece", Rows{std::vector<std::string>{"1.0\x1f"}}, true, "1.0", 0},
      {"third piece ignored", Rows{std::vector<std::string>{"1.0\x1f" "5\x1f" "6"}}, true, "1.0", 5},
      // Trimming leaves U+001F in place: an empty version still counts as installed.
      {"separator only", Rows{std::vector<std::string>{"\x1f" "4"}}, true, "", 4},
  };
  for (const Case& c : cases) {
    SetupDatabase db = read_install_probe("DB", c.answer);
    EXPECT_EQ(db.name, "DB") << c.name;
    EXPECT_EQ(db.installed, c.installed) << c.name;
    EXPECT_EQ(db.version, c.version) << c.name;
    EXPECT_EQ(db.schema, c.schema) << c.name;
  }
}

// Written out here rather than taken from the module, so a changed statement
// shows: the list tests against the scripted server match on these constants.
TEST(SetupStatements, TheWizardsFixedTexts) {
  EXPECT_EQ(kSetupLoginsSql,
            "SELECT LoginName FROM dbo.TabUziv WHERE LoginName IS NOT NULL AND LoginName <> '' ORDER BY LoginName");
  EXPECT_EQ(kSetupFullNamesSql,
            "SELECT LoginName, ISNULL(FullName, '') FROM dbo.TabUserCfg WHERE LoginName IS NOT NULL");
  EXPECT_EQ(kSetupUserFlagsSql,
            "IF EXISTS (SELECT 1 FROM sys.tables WHERE name = 'Tabx_Lumra_Users' AND schema_id = SCHEMA_ID('dbo')) "
            "SELECT LoginName, CAST(IsActive AS varchar(1)) FROM dbo.Tabx_Lumra_Users");
  EXPECT_EQ(kSetupSysadminSql,
            "SELECT LoginName, CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin', LoginName), 0) AS varchar(1)) FROM "
            "dbo.TabUziv WHERE LoginName IS NOT NULL AND LoginName <> ''");
  EXPECT_EQ(kSetupErpDatabasesSql,
            "SELECT SysJmeno FROM dbo.TabDBTramor WHERE SysJmeno IS NOT NULL AND SysJmeno <> '' ORDER BY SysJmeno");
  EXPECT_EQ(kSetupAccessibleDatabasesSql, "SELECT name FROM sys.databases WHERE HAS_DBACCESS(name) = 1");
  EXPECT_EQ(kInstallProbeSql,
            "IF OBJECT_ID('dbo.Tabx_Lumra_Config', 'U') IS NULL SELECT '' ELSE IF "
            "OBJECT_ID('dbo.Tabx_Lumra_Schema', 'U') IS NULL EXEC('SELECT ISNULL((SELECT TOP 1 Version FROM "
            "dbo.Tabx_Lumra_Config), ''?'') + CHAR(31) + ''0''') ELSE EXEC('SELECT ISNULL((SELECT TOP 1 Version "
            "FROM dbo.Tabx_Lumra_Config), ''?'') + CHAR(31) + CAST(ISNULL((SELECT MAX(Version) FROM "
            "dbo.Tabx_Lumra_Schema), 0) AS nvarchar(12))')");
}

TEST(SetupRecords, CompactJsonWithKeysInOrder) {
  EXPECT_EQ((SetupDatabase{"Firma \"A\"", true, "?", 16}).to_json(),
            R"({"name":"Firma \"A\"","installed":true,"version":"?","schema":16})");
  EXPECT_EQ((SetupDatabase{"Nová", false, "", 0}).to_json(),
            R"({"name":"Nová","installed":false,"version":"","schema":0})");
  EXPECT_EQ((SetupUser{"novak", "Jan Novák", true, false}).to_json(),
            R"({"login":"novak","full_name":"Jan Novák","is_active":true,"sysadmin":false})");
  EXPECT_EQ((SetupUser{"sa", "", false, true}).to_json(),
            R"({"login":"sa","full_name":"","is_active":false,"sysadmin":true})");
  EXPECT_EQ((SetupUser{"x", "", std::nullopt, false}).to_json(),
            R"({"login":"x","full_name":"","is_active":null,"sysadmin":false})");
}

std::vector<std::string> logins_of(const std::vector<SetupUser>& users) {
  std::vector<std::string> out;
  for (const auto& u : users) out.push_back(u.login);
  return out;
}

TEST(SetupUserOrder, ActiveFirstThenLowerCasedLoginStable) {
  std::vector<SetupUser> users = {
      {"Bob", "", true, false},      {"zeta", "", std::nullopt, false}, {"ADAM", "", true, false},
      {"adam", "", true, false},     {"alfa", "", false, false},        {"Čeněk", "", true, false},
      {"cyril", "", true, false},    {"beta", "", std::nullopt, false}, {"Alfa", "", std::nullopt, false},
      {"ab", "", true, false},       {"abc", "", true, false},
  };
  sort_setup_users(users);
  // Inactive and unlisted users rank the same and keep their order when equal;
  // "Čeněk" lower-cases to a two-byte UTF-8 letter, which sorts after ASCII.
  EXPECT_EQ(logins_of(users), (std::vector<std::string>{"ab", "abc", "ADAM", "adam", "Bob", "cyril", "Čeněk",
                                                        "alfa", "Alfa", "beta", "zeta"}));
}

TEST(SetupUserOrder, FullUnicodeLowerCasing) {
  // "ÁBC" and "ábc" are equal once lower-cased (ASCII-only lowering would not
  // make them equal), so the first listed stays first.
  std::vector<SetupUser> users = {{"ÁBC", "", true, false}, {"ábc", "", true, false}, {"ÁBA", "", true, false}};
  sort_setup_users(users);
  EXPECT_EQ(logins_of(users), (std::vector<std::string>{"ÁBA", "ÁBC", "ábc"}));
}

TEST(BuildSetupUsers, LookupsMatchAsSpecifiedPerField) {
  std::vector<std::string> logins = {"Novak", " sa", "SA", "Dvořák", "nobody"};
  std::vector<std::pair<std::string, std::string>> names = {
      {"NOVAK", "Jan Novák"}, {"novak", "second match ignored"}, {"sa ", "blank differs"}, {"DVOŘÁK", "x"}};
  std::vector<std::pair<std::string, std::string>> flags = {
      {"novak", " 1 "}, {"Novak", "0"}, {"SA", "0"}, {"DVOŘÁK", "1"}};
  std::vector<std::string> sysadmins = sysadmin_logins({{"Sa", " 1"}, {"novak", "0"}, {"dvořák", "10"}});
  EXPECT_EQ(sysadmins, std::vector<std::string>{"Sa"});

  auto users = build_setup_users(logins, names, flags, sysadmins);
  ASSERT_EQ(users.size(), 5u);
  // Novak: the first pair equal without ASCII case wins, for both lookups.
  EXPECT_EQ(users[0].full_name, "Jan Novák");
  EXPECT_EQ(users[0].is_active, std::optional<bool>(true));
  EXPECT_FALSE(users[0].sysadmin);
  // " sa": names and flags need the same length; sysadmin compares trimmed text.
  EXPECT_EQ(users[1].full_name, "");
  EXPECT_EQ(users[1].is_active, std::nullopt);
  EXPECT_TRUE(users[1].sysadmin);
  EXPECT_EQ(users[2].is_active, std::optional<bool>(false));
  EXPECT_TRUE(users[2].sysadmin);
  // Non-ASCII letters differ in case only under full lowering: no name, no flag.
  EXPECT_EQ(users[3].full_name, "");
  EXPECT_EQ(users[3].is_active, std::nullopt);
  EXPECT_EQ(users[4].full_name, "");
  EXPECT_EQ(users[4].is_active, std::nullopt);
  EXPECT_FALSE(users[4].sysadmin);
}

TEST(ContainsLogin, TrimmedAndFullyLowerCased) {
  std::vector<std::string> list = {" DVOŘÁK ", "sa"};
  EXPECT_TRUE(contains_login(list, "dvořák"));
  EXPECT_TRUE(contains_login(list, "SA\t"));
  EXPECT_FALSE(contains_login(list, "s a"));
  EXPECT_FALSE(contains_login({}, "sa"));
}

TEST(DatabaseLists, ErpListFilteredByAccessOtherwiseSystemDatabasesSkipped) {
  std::vector<std::string> accessible = {"master", "FIRMA", "tempdb", "Model", "Sklad", "msdb", "model"};
  // The ERP's spelling and order; a name accessible only under another ASCII
  // case stays; an inaccessible one goes.
  EXPECT_EQ(keep_listed_databases({"Sklad", "Firma", "Archiv", "master"}, accessible),
            (std::vector<std::string>{"Sklad", "Firma", "master"}));
  EXPECT_EQ(keep_listed_databases({"Firm"}, accessible), std::vector<std::string>{});
  // System names compare exactly: "Model" is offered.
  EXPECT_EQ(skip_system_databases(accessible), (std::vector<std::string>{"FIRMA", "Model", "Sklad"}));
}

InstallRequest sample_request() {
  InstallRequest r;
  r.server = "srv";
  r.db_user = "sa";
  r.db_pass = "x";
  r.database = "Firma]'s";
  r.users = {{"O'Brien", true}, {"novak", false}};
  r.token = "tok";
  r.login = "lumra_0123abcd";
  r.password = "E0'1";
  r.runtime_auth = "sql";
  return r;
}

TEST(InstallBatches, ThirtySevenBatchesFilledPerPlace) {
  auto batches = install_batches(embedded::install_sql(), sample_request(), "O'Hara {VERSION}");
  ASSERT_EQ(batches.size(), 37u);
  // The database name: "]" doubled inside brackets, the quote doubled inside the literal.
  EXPECT_EQ(batches[0], "USE [Firma]]'s]");
  EXPECT_THAT(batches[36], HasSubstr("N'''Firma]''s'''"));
  // One pass: a placeholder inside an inserted value stays as text.
  EXPECT_THAT(batches[1], HasSubstr("LEFT(N'O''Hara {VERSION}', 100), LEFT(N'1.1.32', 20)"));
  EXPECT_THAT(batches[3], HasSubstr("N'E0''1'"));
  EXPECT_THAT(batches[3], HasSubstr("N'lumra_0123abcd'"));
  EXPECT_THAT(batches[3], HasSubstr("IF 'sql' = 'sql'"));
  EXPECT_THAT(batches[8], HasSubstr("USING (VALUES (N'O''Brien', 1), (N'novak', 0)) AS s(LoginName, IsActive)"));
  for (const std::string& b : batches) {
    EXPECT_EQ(b.find("{LOGIN}"), std::string::npos);
    EXPECT_EQ(b.find("{RUNTIME_AUTH}"), std::string::npos);
    EXPECT_EQ(b.find("{DATABASE_NAME}"), std::string::npos);
    EXPECT_EQ(b.find("{USERS_INSERT}"), std::string::npos);
    EXPECT_EQ(b.find("\n--"), std::string::npos);
  }
}

TEST(InstallBatches, EmptyUserListLeavesTheTableGuardOnly) {
  InstallRequest r = sample_request();
  r.users.clear();
  auto batches = install_batches(embedded::install_sql(), r, "root");
  ASSERT_EQ(batches.size(), 37u);
  EXPECT_EQ(batches[8].find("MERGE"), std::string::npos);
  EXPECT_TRUE(batches[8].ends_with(");")) << batches[8];
}

TEST(InstallBatches, WindowsRuntimeStillSendsTheElevenSqlOnlyBatchesInert) {
  InstallRequest r = sample_request();
  r.runtime_auth = runtime_auth_for("windows");
  auto batches = install_batches(embedded::install_sql(), r, "root");
  ASSERT_EQ(batches.size(), 37u);
  int inert = 0;
  for (const std::string& b : batches) {
    EXPECT_EQ(b.find("IF 'sql' = 'sql'"), std::string::npos);
    if (b.starts_with("IF 'windows' = 'sql'")) ++inert;
  }
  EXPECT_EQ(inert, 11);
}

TEST(InstallBatches, RuntimeAuthenticationIsWindowsOnlyWhenExactlyWindows) {
  EXPECT_EQ(runtime_auth_for("windows"), "windows");
  EXPECT_EQ(runtime_auth_for("Windows"), "sql");
  EXPECT_EQ(runtime_auth_for(""), "sql");
  EXPECT_EQ(runtime_auth_for("sql"), "sql");
  EXPECT_EQ(runtime_auth_for("windows "), "sql");
}

TEST(UserName, TheEffectiveUsersEntryName) {
  const std::string name = platform::user_name();
  EXPECT_FALSE(name.empty());
  if (const passwd* pw = getpwuid(geteuid())) {
    EXPECT_EQ(name, pw->pw_name);
  } else {
    EXPECT_EQ(name, "Unknown");
  }
}

}  // namespace
}  // namespace lumra
