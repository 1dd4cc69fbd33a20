// SQL texts and parsers of the users, access-mode and audit commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/settings.hpp"

namespace lumra {
namespace {

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

std::vector<UserState> numbered_users(std::size_t n) {
  std::vector<UserState> users;
  for (std::size_t i = 0; i < n; ++i) users.push_back({"u" + std::to_string(i), i % 2 == 0});
  return users;
}

TEST(SettingsSql, TransactionWrapper) {
  EXPECT_EQ(transaction_batch("A;\nB;"), "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\nA;\nB;\nCOMMIT TRANSACTION;");
  EXPECT_EQ(save_users_batch({}), "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n\nCOMMIT TRANSACTION;");
  EXPECT_EQ(sql_n_literal("O'Brien ''"), "N'O''Brien '''''");
}

TEST(SettingsSql, MergeRowsQuotedAndFlagged) {
  auto statements = merge_users_sql({{"O'Brien", true}, {" jan ", false}});
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0],
            "MERGE dbo.Tabx_Lumra_Users AS t USING (VALUES (N'O''Brien', 1), (N' jan ', 0)) AS s(LoginName, IsActive) "
            "ON t.LoginName = s.LoginName WHEN MATCHED THEN UPDATE SET IsActive = s.IsActive WHEN NOT MATCHED AND "
            "s.IsActive = 1 THEN INSERT (LoginName, IsActive, AccessMode) VALUES (s.LoginName, 1, 'vyber');");
}

TEST(SettingsSql, MergeChunksOfNineHundred) {
  struct Case {
    std::size_t users;
    std::vector<std::size_t> rows;
  };
  for (const Case& c : std::vector<Case>{{0, {}}, {1, {1}}, {900, {900}}, {901, {900, 1}}, {1800, {900, 900}},
                                          {1801, {900, 900, 1}}}) {
    auto users = numbered_users(c.users);
    auto statements = merge_users_sql(users);
    ASSERT_EQ(statements.size(), c.rows.size()) << c.users;
    std::size_t next = 0;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      EXPECT_EQ(count(statements[i], "(N'u"), c.rows[i]) << c.users;
      // Order kept: each chunk begins with the next user of the list.
      EXPECT_NE(statements[i].find("(VALUES (N'u" + std::to_string(next) + "', "), std::string::npos);
      next += c.rows[i];
    }
    auto batch = save_users_batch(users);
    EXPECT_EQ(count(batch, "MERGE "), c.rows.size());
    EXPECT_EQ(count(batch, "BEGIN TRANSACTION;"), 1u);
  }
}

TEST(SettingsSql, AccessBatchExact) {
  const std::string l = "N'O''Brien'";
  const std::string sp17(17, ' ');
  EXPECT_EQ(save_access_batch("O'Brien", "vyber", {3, -5, 3}, "ja'n"),
            "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n"
            "IF EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Users WHERE LoginName = " + l + ")" + sp17 +
            "UPDATE dbo.Tabx_Lumra_Users SET AccessMode = N'vyber'" + std::string(18, ' ') +
            "WHERE LoginName = " + l + std::string(14, ' ') + "ELSE" + sp17 +
            "INSERT INTO dbo.Tabx_Lumra_Users (LoginName, IsActive, AccessMode)" + sp17 + "VALUES (" + l +
            ", 1, N'vyber');\n"
            "DELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = " + l + ";\n"
            "INSERT INTO dbo.Tabx_Lumra_UserProfiles (LoginName, IDProfile) VALUES (" + l + ", 3), (" + l +
            ", -5), (" + l + ", 3);\n"
            "INSERT INTO dbo.Tabx_Lumra_AccessAudit (Kdo, Koho, Co)" + std::string(14, ' ') + "VALUES (N'ja''n', " +
            l + ", N'režim vyber, profilů 3');\n"
            "COMMIT TRANSACTION;");
}

TEST(SettingsSql, OnlyExactVyberIsStored) {
  struct Case {
    const char* given;
    const char* stored;
  };
  for (const Case& c : std::vector<Case>{
           {"vyber", "vyber"}, {"VYBER", "vse"}, {" vyber", "vse"}, {"vyber ", "vse"}, {"", "vse"}, {"vse", "vse"},
           {"cokoli", "vse"}}) {
    EXPECT_EQ(stored_access_mode(c.given), c.stored) << c.given;
    auto batch = save_access_batch("x", c.given, {}, "a");
    EXPECT_EQ(count(batch, std::string("AccessMode = N'") + c.stored + "'"), 1u) << c.given;
    EXPECT_EQ(count(batch, std::string("N'režim ") + c.stored + ", profilů 0'"), 1u) << c.given;
  }
}

TEST(SettingsSql, NoProfilesMeansOnlyTheDelete) {
  auto batch = save_access_batch("x", "vse", {}, "a");
  EXPECT_EQ(count(batch, "DELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = N'x';\nINSERT INTO "
                         "dbo.Tabx_Lumra_AccessAudit"),
            1u);
  EXPECT_EQ(count(batch, "INSERT INTO dbo.Tabx_Lumra_UserProfiles"), 0u);
}

TEST(SettingsSql, ThousandProfilesGiveTwoInserts) {
  std::vector<std::int32_t> ids;
  for (int i = 1; i <= 1000; ++i) ids.push_back(i);
  auto batch = save_access_batch("x", "vyber", ids, "a");
  const std::string head = "INSERT INTO dbo.Tabx_Lumra_UserProfiles (LoginName, IDProfile) VALUES ";
  auto first = batch.find(head);
  auto second = batch.find(head, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(batch.find(head, second + 1), std::string::npos);
  EXPECT_EQ(count(batch.substr(first, second - first), "(N'x', "), 900u);
  EXPECT_EQ(count(batch.substr(second), "(N'x', "), 100u);
  EXPECT_NE(batch.find("(N'x', 900);\n" + head + "(N'x', 901), "), std::string::npos);
  EXPECT_NE(batch.find("N'režim vyber, profilů 1000'"), std::string::npos);
}

TEST(SettingsSql, ProfilesQueryQuotesTwice) {
  EXPECT_EQ(user_profiles_sql("a'b"),
            "IF OBJECT_ID('dbo.Tabx_Lumra_UserProfiles', 'U') IS NOT NULL EXEC(N'SELECT CAST(IDProfile AS "
            "nvarchar(12)) FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = N''a''''b''')");
}

TEST(SettingsParse, IdRows) {
  EXPECT_EQ(parse_id_rows({"1", " 2 ", "+3", "-4", "", "x", "5x", "2147483647", "2147483648", "-2147483648", "1 2",
                           "\t7\n"}),
            (std::vector<std::int32_t>{1, 2, 3, -4, 2147483647, -2147483647 - 1, 7}));
}

TEST(SettingsParse, AuditRows) {
  EXPECT_FALSE(parse_audit_row(""));
  EXPECT_FALSE(parse_audit_row("2026-01-02 03:04:05\x1f" "kdo\x1f" "koho"));
  auto e = parse_audit_row("2026-01-02 03:04:05\x1f kdo \x1f" "O'Brien\x1f" "režim vse, profilů 0");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kdy, "2026-01-02 03:04:05");
  EXPECT_EQ(e->kdo, " kdo ");
  EXPECT_EQ(e->koho, "O'Brien");
  EXPECT_EQ(e->co, "režim vse, profilů 0");
  // A U+001F inside Co cuts it; the rest is ignored.
  auto cut = parse_audit_row("d\x1f" "a\x1f" "b\x1f" "re\x1fzbytek\x1f" "dal");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->co, "re");
  auto empty = parse_audit_row("\x1f\x1f\x1f");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->to_json().dump(), R"({"kdy":"","kdo":"","koho":"","co":""})");
}

TEST(SettingsJson, CompactInOrder) {
  EXPECT_EQ((UserAccess{"vyber", {3, -1}}).to_json().dump(), R"({"mode":"vyber","profiles":[3,-1]})");
  EXPECT_EQ((UserAccess{"vse", {}}).to_json().dump(), R"({"mode":"vse","profiles":[]})");
  EXPECT_EQ((AccessAuditEntry{"k", "a\"b", "c", "režim"}).to_json().dump(),
            R"({"kdy":"k","kdo":"a\"b","koho":"c","co":"režim"})");
}

}  // namespace
}  // namespace lumra
