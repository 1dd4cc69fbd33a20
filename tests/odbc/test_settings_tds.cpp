// Users, access modes and the audit list end to end: the command bodies, the
// administrator's connection from the settings files, the real FreeTDS driver
// and the scripted server, which records exactly what was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/settings.hpp"
#include "core/access.hpp"
#include "platform/user_name.hpp"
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

TEST(SaveUsersTds, EmptyListSendsTheWrapperOnly) {
  AdminFixture f(script({tds::rule(kTransactionHead + kTransactionTail, {tds::done()})}));
  auto answer = cmd::settings_save_users(f.env, f.conn, {});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "null");
  EXPECT_EQ(f.server.batches(), Texts{kTransactionHead + kTransactionTail});
  f.expect_admin_logins(1);
}

TEST(SaveUsersTds, QuotesAndChunksInOneBatch) {
  std::vector<UserState> users = {{"O'Brien", true}, {"jnovák", false}};
  for (int i = 0; i < 899; ++i) users.push_back({"u" + std::to_string(i), true});  // 901 in all
  const std::string batch = save_users_batch(users);
  AdminFixture f(script({tds::rule(batch, {tds::rowcount(900), tds::rowcount(1)})}));
  auto answer = cmd::settings_save_users(f.env, f.conn, users);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "null");
  ASSERT_EQ(f.server.batches(), Texts{batch});
  const std::string sent = f.server.batches()[0];
  EXPECT_EQ(sent.rfind(kTransactionHead + "MERGE dbo.Tabx_Lumra_Users AS t USING (VALUES (N'O''Brien', 1), (N'jnovák', 0), "
                                    "(N'u0', 1), ",
                       0),
            0u);
  // 900 rows, then one more statement for the last row, then the commit.
  EXPECT_NE(sent.find("(N'u897', 1)) AS s(LoginName, IsActive) ON"), std::string::npos);
  EXPECT_NE(sent.find("'vyber');\nMERGE dbo.Tabx_Lumra_Users AS t USING (VALUES (N'u898', 1)) AS s("),
            std::string::npos);
  const std::string end = "'vyber');" + kTransactionTail;
  EXPECT_EQ(sent.substr(sent.size() - end.size()), end);
  f.expect_admin_logins(1);
}

TEST(SaveUsersTds, FailingSecondStatementIsReported) {
  std::vector<UserState> users;
  for (int i = 0; i < 901; ++i) users.push_back({"u" + std::to_string(i), true});
  const std::string batch = save_users_batch(users);
  AdminFixture f(script({tds::rule(
      batch, {tds::rowcount(900),
              tds::error(8672, 1, 16, "The MERGE statement attempted to UPDATE or DELETE the same row more than once.")})}));
  auto answer = cmd::settings_save_users(f.env, f.conn, users);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("Native error: 8672"), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find("the same row more than once"), std::string::npos) << answer.error();
}

TEST(SaveUsersTds, RefusedLoginIsTheAnswer) {
  AdminFixture f(test::refuse_admin_login());
  auto answer = cmd::settings_save_users(f.env, f.conn, {{"a", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Připojení: ", 0), 0u) << answer.error();
  EXPECT_NE(answer.error().find("18456"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().find("he'slo"), std::string::npos);
  EXPECT_TRUE(f.server.batches().empty());
}

TEST(GetAccessTds, ModeAndProfilesOnTwoConnections) {
  const std::string mode_sql =
      "IF COL_LENGTH('dbo.Tabx_Lumra_Users', 'AccessMode') IS NOT NULL EXEC(N'SELECT AccessMode FROM "
      "dbo.Tabx_Lumra_Users WHERE LoginName = N''O''''Brien''')";
  const std::string ids_sql =
      "IF OBJECT_ID('dbo.Tabx_Lumra_UserProfiles', 'U') IS NOT NULL EXEC(N'SELECT CAST(IDProfile AS nvarchar(12)) "
      "FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = N''O''''Brien''')";
  ASSERT_EQ(access_mode_sql("O'Brien"), mode_sql);
  struct Case {
    json mode_reply, ids_reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {tds::rows({"m"}, {{" vyber "}}), tds::rows({"i"}, {{"3"}, {" 1 "}, {"x"}, {nullptr}, {"-2"}, {"99999999999"}}),
       R"({"mode":"vyber","profiles":[3,1,-2]})"},
      {tds::rows({"m"}, {}), tds::rows({"i"}, {}), R"({"mode":"vse","profiles":[]})"},
      {tds::rows({"m"}, {{"  "}}), tds::rows({"i"}, {{"7"}}), R"({"mode":"vse","profiles":[7]})"},
      {tds::rows({"m"}, {{nullptr}}), tds::rows({"i"}, {}), R"({"mode":"vse","profiles":[]})"},
      {tds::rows({"m"}, {{"Jiny"}, {"vyber"}}), tds::rows({"i"}, {}), R"({"mode":"Jiny","profiles":[]})"},
      // Neither the column nor the table: the guarded statements answer no result set.
      {tds::done(), tds::done(), R"({"mode":"vse","profiles":[]})"},
  };
  for (const Case& c : cases) {
    AdminFixture f(script({tds::rule(mode_sql, {c.mode_reply}), tds::rule(ids_sql, {c.ids_reply})}));
    auto answer = cmd::settings_get_access(f.env, f.conn, "O'Brien");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), c.answer);
    EXPECT_EQ(f.server.batches(), (Texts{mode_sql, ids_sql}));
    f.expect_admin_logins(2);
  }
}

TEST(GetAccessTds, EachQueryFailureEndsTheCommand) {
  const std::string mode_sql = access_mode_sql("jan");
  const std::string ids_sql = user_profiles_sql("jan");
  {
    AdminFixture f(script({tds::rule(mode_sql, {tds::error(229, 1, 14, "The SELECT permission was denied.")})}));
    auto answer = cmd::settings_get_access(f.env, f.conn, "jan");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("The SELECT permission was denied."), std::string::npos);
    EXPECT_EQ(f.server.batches(), Texts{mode_sql});
  }
  {
    AdminFixture f(script({tds::rule(mode_sql, {tds::rows({"m"}, {{"vyber"}})}),
                           tds::rule(ids_sql, {tds::error(208, 1, 16, "Invalid object name 'x'.")})}));
    auto answer = cmd::settings_get_access(f.env, f.conn, "jan");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("Invalid object name 'x'."), std::string::npos);
  }
}

TEST(SaveAccessTds, OneBatchWithAuthorAndAudit) {
  const std::string author = platform::user_name();
  const std::string l = "N'O''Brien'";
  const std::string sp17(17, ' ');
  const std::string batch =
      kTransactionHead + "IF EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Users WHERE LoginName = " + l + ")" + sp17 +
      "UPDATE dbo.Tabx_Lumra_Users SET AccessMode = N'vse'" + std::string(18, ' ') + "WHERE LoginName = " + l +
      std::string(14, ' ') + "ELSE" + sp17 + "INSERT INTO dbo.Tabx_Lumra_Users (LoginName, IsActive, AccessMode)" +
      sp17 + "VALUES (" + l + ", 1, N'vse');\n" + "DELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = " + l +
      ";\nINSERT INTO dbo.Tabx_Lumra_UserProfiles (LoginName, IDProfile) VALUES (" + l + ", 4), (" + l + ", 2);\n" +
      "INSERT INTO dbo.Tabx_Lumra_AccessAudit (Kdo, Koho, Co)" + std::string(14, ' ') + "VALUES (" +
      sql_n_literal(author) + ", " + l + ", N'režim vse, profilů 2');" + kTransactionTail;
  AdminFixture f(script({tds::rule(batch, {tds::rowcount(1), tds::rowcount(0), tds::rowcount(2), tds::rowcount(1)})}));
  auto answer = cmd::settings_save_access(f.env, f.conn, "O'Brien", "Vyber", {4, 2});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "null");
  EXPECT_EQ(f.server.batches(), Texts{batch});
  f.expect_admin_logins(1);
}

// An id that names no profile, or the same id twice, fails in a statement after
// the first one; the failure reaches the page instead of a null answer.
TEST(SaveAccessTds, LaterStatementFailureIsReported) {
  struct Case {
    std::vector<std::int32_t> ids;
    json error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{77},
       tds::error(547, 0, 16,
                  "The INSERT statement conflicted with the FOREIGN KEY constraint \"FK_Tabx_Lumra_UserProfiles_Profile\"."),
       "Native error: 547"},
      {{3, 3}, tds::error(2627, 1, 14, "Violation of PRIMARY KEY constraint 'PK_Tabx_Lumra_UserProfiles'."),
       "Native error: 2627"},
  };
  for (const Case& c : cases) {
    const std::string batch = save_access_batch("jan", "vyber", c.ids, platform::user_name());
    AdminFixture f(script({tds::rule(batch, {tds::rowcount(1), tds::rowcount(0), c.error})}));
    auto answer = cmd::settings_save_access(f.env, f.conn, "jan", "vyber", c.ids);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("SQL: ", 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find(c.text), std::string::npos) << answer.error();
    EXPECT_EQ(f.server.batches(), Texts{batch});
  }
}

TEST(ListAuditTds, EntriesInServerOrderMalformedDropped) {
  const std::string sql =
      "IF OBJECT_ID('dbo.Tabx_Lumra_AccessAudit', 'U') IS NOT NULL EXEC('SELECT TOP 200 CONVERT(nvarchar(19), "
      "DatumCas, 120) + CHAR(31) + ISNULL(Kdo, '''') + CHAR(31) + ISNULL(Koho, '''') + CHAR(31) + ISNULL(Co, '''') "
      "FROM dbo.Tabx_Lumra_AccessAudit ORDER BY DatumCas DESC')";
  ASSERT_EQ(kAuditListSql, sql);
  AdminFixture f(script({tds::rule(
      sql, {tds::rows({"x"}, {{"2026-03-02 10:00:01\x1f" "admin\x1f" "O'Brien\x1f" "režim vyber, profilů 2"},
                              {"2026-03-02 09:00:00\x1f" "admin\x1f" "jan"},
                              {nullptr},
                              {"2026-03-01 08:07:06\x1f\x1f" "eva\x1f" "režim vse\x1f" "zbytek"}})})}));
  auto answer = cmd::settings_list_audit(f.env, f.conn);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"kdy":"2026-03-02 10:00:01","kdo":"admin","koho":"O'Brien","co":"režim vyber, profilů 2"},)"
            R"({"kdy":"2026-03-01 08:07:06","kdo":"","koho":"eva","co":"režim vse"}])");
  EXPECT_EQ(f.server.batches(), Texts{sql});
  f.expect_admin_logins(1);
}

TEST(ListAuditTds, NoTableIsAnEmptyListAndErrorsPassOn) {
  {
    AdminFixture f(script({tds::rule(std::string(kAuditListSql), {tds::done()})}));
    auto answer = cmd::settings_list_audit(f.env, f.conn);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), "[]");
  }
  {
    AdminFixture f(script({tds::rule(std::string(kAuditListSql), {tds::error(229, 5, 14, "denied here")})}));
    auto answer = cmd::settings_list_audit(f.env, f.conn);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("denied here"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumra
