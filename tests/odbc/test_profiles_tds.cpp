// Access profiles end to end through the scripted server: the statements sent
// on the administrator's connection, their order, and what each answer or
// failure becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/profiles.hpp"
#include "support/admin_fixture.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::json;
using test::AdminFixture;
using test::kTransactionHead;
using test::kTransactionTail;
using test::script;
namespace tds = test::tds;
using Texts = std::vector<std::string>;

TEST(ListProfilesTds, RowsParsedMalformedDropped) {
  const std::string sql =
      "IF OBJECT_ID('dbo.Tabx_Lumra_Profiles', 'U') IS NOT NULL EXEC('SELECT CAST(p.ID AS nvarchar(12)) + CHAR(31) + "
      "p.Nazev + CHAR(31) + p.Typ + CHAR(31) + CAST((SELECT COUNT(*) FROM dbo.Tabx_Lumra_ProfileTables pt WHERE "
      "pt.IDProfile = p.ID) AS nvarchar(12)) + CHAR(31) + CAST((SELECT COUNT(*) FROM dbo.Tabx_Lumra_UserProfiles up "
      "WHERE up.IDProfile = p.ID) AS nvarchar(12)) FROM dbo.Tabx_Lumra_Profiles p ORDER BY p.Nazev')";
  ASSERT_EQ(kProfileListSql, sql);
  AdminFixture f(script({tds::rule(
      sql, {tds::rows({"r"}, {{"2\x1f" "Mzdy\x1f" "zakazane\x1f" "4\x1f" "0"},
                              {"3\x1f" "O'Neil\x1f" "povolene\x1f" "1"},
                              {"x\x1f" "Bad\x1f" "povolene\x1f" "1\x1f" "1"},
                              {nullptr},
                              {"1\x1f" "Sklad\x1f" "povolene\x1f" "?\x1f" "12"}})})}));
  auto answer = cmd::settings_list_profiles(f.env, f.conn);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"([{"id":2,"nazev":"Mzdy","typ":"zakazane","tabulek":4,"uzivatelu":0},)"
                            R"({"id":1,"nazev":"Sklad","typ":"povolene","tabulek":0,"uzivatelu":12}])");
  EXPECT_EQ(f.server.batches(), Texts{sql});
  f.expect_admin_logins(1);
}

TEST(ListProfilesTds, NoTableEmptyListErrorPassesOn) {
  {
    AdminFixture f(script({tds::rule(std::string(kProfileListSql), {tds::done()})}));
    auto answer = cmd::settings_list_profiles(f.env, f.conn);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), "[]");
  }
  {
    AdminFixture f(test::refuse_admin_login());
    auto answer = cmd::settings_list_profiles(f.env, f.conn);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Připojení: ", 0), 0u) << answer.error();
  }
}

TEST(ProfileTablesTds, NamesInOrderAndTheServersError) {
  const std::string sql = "SELECT TableName FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 12 ORDER BY TableName";
  {
    AdminFixture f(script({tds::rule(sql, {tds::rows({"TableName"}, {{"TabA"}, {"Tab'B"}, {nullptr}})})}));
    auto answer = cmd::settings_get_profile_tables(f.env, f.conn, 12);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), R"(["TabA","Tab'B",""])");
    EXPECT_EQ(f.server.batches(), Texts{sql});
    f.expect_admin_logins(1);
  }
  {
    AdminFixture f(script({tds::rule(sql, {tds::error(208, 1, 16, "Invalid object name 'dbo.Tabx_Lumra_ProfileTables'.")})}));
    auto answer = cmd::settings_get_profile_tables(f.env, f.conn, 12);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("Invalid object name 'dbo.Tabx_Lumra_ProfileTables'."), std::string::npos);
  }
}

TEST(SaveProfileTds, BlankNameRefusedBeforeAnyConnection) {
  AdminFixture f;
  for (const char* name : {"", "   ", "\t\n", "\u00a0"}) {
    auto answer = cmd::settings_save_profile(f.env, f.conn, 0, name, "povolene", {"TabA"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Profil musí mít název.");
  }
  EXPECT_TRUE(f.server.logins().empty());
  EXPECT_TRUE(f.server.batches().empty());
}

TEST(SaveProfileTds, NewProfileCreatedFoundAndFilled) {
  const std::string insert =
      "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Profiles WHERE Nazev = N'Sklad O''Neil') INSERT INTO "
      "dbo.Tabx_Lumra_Profiles (Nazev, Typ) VALUES (N'Sklad O''Neil', N'zakazane')";
  const std::string find = "SELECT CAST(ID AS nvarchar(12)) FROM dbo.Tabx_Lumra_Profiles WHERE Nazev = N'Sklad O''Neil'";
  const std::string rewrite = kTransactionHead +
                              "DELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 41;\nINSERT INTO "
                              "dbo.Tabx_Lumra_ProfileTables (IDProfile, TableName) VALUES (41, N'TabA'), (41, N'Tab''B');" +
                              kTransactionTail;
  for (std::int32_t id : {0, -1}) {
    AdminFixture f(script({tds::rule(insert, {tds::rowcount(1)}), tds::rule(find, {tds::rows({"id"}, {{" 41 "}})}),
                           tds::rule(rewrite, {tds::rowcount(0), tds::rowcount(2)})}));
    auto answer = cmd::settings_save_profile(f.env, f.conn, id, "  Sklad O'Neil ", "zakazane", {"TabA", "Tab'B"});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), "41");
    EXPECT_EQ(f.server.batches(), (Texts{insert, find, rewrite}));
    f.expect_admin_logins(3);
  }
}

TEST(SaveProfileTds, IdNotReadBackNamesTheProfile) {
  for (const json& reply : {tds::rows({"id"}, {}), tds::rows({"id"}, {{"abc"}}), tds::rows({"id"}, {{nullptr}})}) {
    AdminFixture f(script({tds::rule(insert_profile_sql("Nový", "povolene"), {tds::rowcount(1)}),
                           tds::rule(profile_id_sql("Nový"), {reply})}));
    auto answer = cmd::settings_save_profile(f.env, f.conn, 0, " Nový ", "Zakazane", {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Profil \u201E Nový \" se nepodařilo založit.");
    EXPECT_EQ(f.server.batches().size(), 2u);
  }
}

TEST(SaveProfileTds, ExistingIdRenamedAndTablesRewritten) {
  const std::string update = "UPDATE dbo.Tabx_Lumra_Profiles SET Nazev = N'Mzdy', Typ = N'povolene' WHERE ID = 5";
  std::vector<std::string> tables;
  for (int i = 0; i < 901; ++i) tables.push_back("Tab" + std::to_string(i));
  const std::string rewrite = rewrite_profile_tables_batch(5, tables);
  AdminFixture f(script({tds::rule(update, {tds::rowcount(1)}),
                         tds::rule(rewrite, {tds::rowcount(3), tds::rowcount(900), tds::rowcount(1)})}));
  auto answer = cmd::settings_save_profile(f.env, f.conn, 5, "Mzdy", "zakazane ", tables);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "5");
  ASSERT_EQ(f.server.batches(), (Texts{update, rewrite}));
  const std::string sent = f.server.batches()[1];
  EXPECT_NE(sent.find("(5, N'Tab899');\nINSERT INTO dbo.Tabx_Lumra_ProfileTables (IDProfile, TableName) VALUES (5, "
                      "N'Tab900');\nCOMMIT TRANSACTION;"),
            std::string::npos);
  f.expect_admin_logins(2);
}

// The rename stays when the rewrite fails, and the failure of a statement after
// the DELETE (a table named twice, an id that names no profile) is answered.
TEST(SaveProfileTds, FailingRewriteIsReported) {
  struct Case {
    std::vector<std::string> tables;
    json error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"TabA", "TabA"}, tds::error(2627, 1, 14, "Violation of PRIMARY KEY constraint 'PK_Tabx_Lumra_ProfileTables'."),
       "Native error: 2627"},
      {{"TabA"},
       tds::error(547, 0, 16, "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_Tabx_Lumra_ProfileTables_Profile\"."),
       "Native error: 547"},
  };
  for (const Case& c : cases) {
    const std::string update = update_profile_sql(999, "X", "povolene");
    const std::string rewrite = rewrite_profile_tables_batch(999, c.tables);
    AdminFixture f(script({tds::rule(update, {tds::rowcount(0)}), tds::rule(rewrite, {tds::rowcount(0), c.error})}));
    auto answer = cmd::settings_save_profile(f.env, f.conn, 999, "X", "", c.tables);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("SQL: ", 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find(c.text), std::string::npos) << answer.error();
    EXPECT_EQ(f.server.batches(), (Texts{update, rewrite}));
  }
}

TEST(SaveProfileTds, UnknownIdWithoutTablesAnswersThatId) {
  const std::string update = update_profile_sql(999, "X", "povolene");
  const std::string rewrite = kTransactionHead + "DELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 999;" + kTransactionTail;
  AdminFixture f(script({tds::rule(update, {tds::rowcount(0)}), tds::rule(rewrite, {tds::rowcount(0)})}));
  auto answer = cmd::settings_save_profile(f.env, f.conn, 999, "X", "povolene", {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "999");
}

TEST(SaveProfileTds, FailingRenameStopsBeforeTheRewrite) {
  const std::string update = update_profile_sql(5, "Mzdy", "povolene");
  AdminFixture f(script({tds::rule(
      update, {tds::error(2601, 1, 14, "Cannot insert duplicate key row in object 'dbo.Tabx_Lumra_Profiles' with unique "
                                       "index 'UX_Tabx_Lumra_Profiles_Nazev'.")})}));
  auto answer = cmd::settings_save_profile(f.env, f.conn, 5, "Mzdy", "povolene", {"TabA"});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("UX_Tabx_Lumra_Profiles_Nazev"), std::string::npos) << answer.error();
  EXPECT_EQ(f.server.batches(), Texts{update});
}

TEST(DeleteProfileTds, LinksFirstInOneBatch) {
  const std::string batch = kTransactionHead +
                            "DELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE IDProfile = 7;\n"
                            "DELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 7;\n"
                            "DELETE FROM dbo.Tabx_Lumra_Profiles WHERE ID = 7;" +
                            kTransactionTail;
  {
    AdminFixture f(script({tds::rule(batch, {tds::rowcount(0), tds::rowcount(0), tds::rowcount(0)})}));
    auto answer = cmd::settings_delete_profile(f.env, f.conn, 7);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), "null");
    EXPECT_EQ(f.server.batches(), Texts{batch});
    f.expect_admin_logins(1);
  }
  {
    AdminFixture f(script({tds::rule(batch, {tds::rowcount(2), tds::error(229, 5, 14, "The DELETE permission was denied.")})}));
    auto answer = cmd::settings_delete_profile(f.env, f.conn, 7);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("The DELETE permission was denied."), std::string::npos);
  }
}

}  // namespace
}  // namespace lumra
