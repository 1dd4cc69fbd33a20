// SQL texts and the row parser of the access-profile commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/profiles.hpp"

namespace lumra {
namespace {

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST(ProfilesParse, ProfileRows) {
  struct Case {
    std::string row;
    std::optional<Profil> expected;
  };
  const std::vector<Case> cases = {
      {"7\x1f" "Sklad\x1f" "povolene\x1f" "12\x1f" "3", Profil{7, "Sklad", "povolene", 12, 3}},
      {" 7 \x1f Sklad \x1f" "zakazane \x1f 12 \x1f 3 \x1f" "navic", Profil{7, " Sklad ", "zakazane ", 12, 3}},
      {"-2\x1f\x1f\x1f" "x\x1f" "99999999999", Profil{-2, "", "", 0, 0}},
      {"+4\x1f" "O'Brien\x1f" "povolene\x1f" "1\x1f", Profil{4, "O'Brien", "povolene", 1, 0}},
      {"7\x1f" "Sklad\x1f" "povolene\x1f" "12", std::nullopt},
      {"x\x1f" "Sklad\x1f" "povolene\x1f" "1\x1f" "1", std::nullopt},
      {"\x1f" "Sklad\x1f" "povolene\x1f" "1\x1f" "1", std::nullopt},
      {"2147483648\x1f" "a\x1f" "b\x1f" "1\x1f" "1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = parse_profile_row(c.row);
    ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.row;
    if (!p) continue;
    EXPECT_EQ(p->to_json(), c.expected->to_json()) << c.row;
  }
}

TEST(ProfilesJson, CompactInOrder) {
  EXPECT_EQ((Profil{7, "Sklad \"A\"", "povolene", 2, 0}).to_json().dump(),
            R"({"id":7,"nazev":"Sklad \"A\"","typ":"povolene","tabulek":2,"uzivatelu":0})");
}

TEST(ProfilesSql, TypeOnlyExactZakazane) {
  for (const char* typ : {"povolene", "Zakazane", "zakazane ", " zakazane", "ZAKAZANE", "", "x"})
    EXPECT_EQ(stored_profile_type(typ), "povolene") << typ;
  EXPECT_EQ(stored_profile_type("zakazane"), "zakazane");
}

TEST(ProfilesSql, StatementsExact) {
  EXPECT_EQ(profile_tables_sql(-3), "SELECT TableName FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = -3 ORDER BY TableName");
  EXPECT_EQ(update_profile_sql(5, "Sklad O'Neil", "zakazane"),
            "UPDATE dbo.Tabx_Lumra_Profiles SET Nazev = N'Sklad O''Neil', Typ = N'zakazane' WHERE ID = 5");
  EXPECT_EQ(insert_profile_sql("a'b", "povolene"),
            "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Profiles WHERE Nazev = N'a''b') INSERT INTO "
            "dbo.Tabx_Lumra_Profiles (Nazev, Typ) VALUES (N'a''b', N'povolene')");
  EXPECT_EQ(profile_id_sql("a'b"), "SELECT CAST(ID AS nvarchar(12)) FROM dbo.Tabx_Lumra_Profiles WHERE Nazev = N'a''b'");
  EXPECT_EQ(rewrite_profile_tables_batch(4, {}),
            "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\nDELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 4;\n"
            "COMMIT TRANSACTION;");
  EXPECT_EQ(rewrite_profile_tables_batch(4, {"TabA", "Tab'B", " TabA "}),
            "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\nDELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 4;\n"
            "INSERT INTO dbo.Tabx_Lumra_ProfileTables (IDProfile, TableName) VALUES (4, N'TabA'), (4, N'Tab''B'), "
            "(4, N' TabA ');\nCOMMIT TRANSACTION;");
  EXPECT_EQ(delete_profile_batch(9),
            "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\nDELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE IDProfile = 9;\n"
            "DELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = 9;\nDELETE FROM dbo.Tabx_Lumra_Profiles "
            "WHERE ID = 9;\nCOMMIT TRANSACTION;");
}

TEST(ProfilesSql, TableRowsChunkAtNineHundred) {
  for (std::size_t n : {900u, 901u}) {
    std::vector<std::string> tables;
    for (std::size_t i = 0; i < n; ++i) tables.push_back("T" + std::to_string(i));
    auto batch = rewrite_profile_tables_batch(2, tables);
    EXPECT_EQ(count(batch, "INSERT INTO"), n == 900 ? 1u : 2u);
    EXPECT_EQ(count(batch, "(2, N'T"), n);
    if (n == 901) {
      EXPECT_NE(batch.find("(2, N'T899');\nINSERT INTO dbo.Tabx_Lumra_ProfileTables (IDProfile, TableName) VALUES "
                           "(2, N'T900');\nCOMMIT"),
                std::string::npos);
    }
  }
}

TEST(ProfilesText, NotCreatedMessage) {
  EXPECT_EQ(profil_nezalozen(" a'b "), "Profil \xE2\x80\x9E a'b \" se nepodařilo založit.");
}

}  // namespace
}  // namespace lumra
