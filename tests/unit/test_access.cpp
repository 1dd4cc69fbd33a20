// Table rights decisions and the statements of the rights lookups.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/access.hpp"

namespace lumra {
namespace {

struct PatternCase {
  std::string name;
  std::vector<std::string> patterns;
  bool matches;
};

TEST(MatchesTablePattern, Table) {
  const std::vector<PatternCase> cases = {
      // prefix patterns: full Unicode lower case on both sides
      {"TabMzdy", {"TabMz*"}, true},
      {"tabmzdyx", {"TabMz*"}, true},
      {"TabM", {"TabMz*"}, false},
      {"TabMz", {"TabMz*"}, true},
      {"TABČÍSLO", {"tabčís*"}, true},  // non-ASCII letters fold in a prefix pattern
      {"  TabMzdy", {"TabMz*"}, false},  // the name itself is not trimmed
      // exact patterns: case-insensitive, outside ASCII too
      {"TABUZIV", {"TabUziv"}, true},
      {"TabUzivatel", {"TabUziv"}, false},
      {"TabUzi", {"TabUziv"}, false},
      {"TABČÍSLO", {"tabčíslo"}, true},  // a case-insensitive server takes them for one table
      {"TabCislo", {"tabčíslo"}, false},  // accents are not folded in a pattern
      {"TabČíslo", {"tabČíslo"}, true},
      {"TabRole", {"  TabRole \t"}, true},  // patterns are trimmed
      {"TabRole", {"\u00a0TabRole\u3000"}, true},  // of Unicode white space
      // a star elsewhere is an ordinary character
      {"Tab*X", {"Tab*X"}, true},
      {"TabAX", {"Tab*X"}, false},
      {"Tab", {"*Tab"}, false},
      {"*Tab", {"*tab"}, true},
      // the star alone, and after trimming
      {"cokoliv", {"*"}, true},
      {"", {"*"}, true},
      {"TabA", {" * "}, true},
      {"TabAB", {"TabA**"}, false},  // only the last star is dropped: prefix "TabA*"
      {"TabA*B", {"TabA**"}, true},
      // empty patterns and lists
      {"TabA", {}, false},
      {"TabA", {""}, false},
      {"TabA", {"   "}, false},
      {"", {""}, true},  // an empty pattern names the empty name
      // first match decides; later patterns are still tried
      {"TabB", {"TabA", "TabB"}, true},
      {"TabC", {"TabA", "TabB"}, false},
  };
  for (const auto& c : cases) {
    std::string list;
    for (const auto& p : c.patterns) list += "[" + p + "]";
    EXPECT_EQ(matches_table_pattern(c.name, c.patterns), c.matches) << c.name << " vs " << list;
  }
}

// The ledger view the server makes of a table when its owner names none,
// «<table>_Ledger», returns every version of every row: a pattern naming the
// table names it too. A name that only resembles it stays the table's owner's.
TEST(MatchesTablePattern, ATablesGeneratedLedgerViewWithTheTable) {
  const std::vector<PatternCase> cases = {
      {"TabZamDan_Ledger", {"TabZamDan"}, true},
      {"TABZAMDAN_LEDGER", {"TabZamDan"}, true},
      {"tabzamdan_ledger", {" TabZamDan "}, true},
      {"TabČíselník_Ledger", {"TABČÍSELNÍK"}, true},
      {"TabZamDan_Ledger\u200b", {"TabZamDan"}, true},
      {"TabZamDan_Ledger", {"TabZam*"}, true},
      {"TabZamDanLedger", {"TabZamDan"}, false},
      {"TabZamDan_Ledger2", {"TabZamDan"}, false},
      {"TabZamDan_Ledger_Ledger", {"TabZamDan"}, false},
      {"TabZamDan_History", {"TabZamDan"}, false},
      {"TabCisOrg_Ledger", {"TabZamDan"}, false},
      {"TabZamDan", {"TabZamDan_Ledger"}, false},
      {"_Ledger", {""}, false},
      {"_Ledger", {"   "}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_table_pattern(c.name, c.patterns), c.matches) << c.name << " vs " << c.patterns.front();
  }
}

TableAccess vyber(std::vector<std::string> tables) { return {TableAccess::Vyber{std::move(tables)}}; }
TableAccess vse(std::vector<std::string> patterns) { return {TableAccess::Vse{std::move(patterns)}}; }
TableRef ref(std::string name, std::optional<std::string> schema = std::nullopt) {
  return {std::move(name), std::move(schema)};
}

struct RefusedCase {
  TableAccess access;
  TableRef table;
  bool refused;
};

TEST(TableRefused, Table) {
  const std::vector<RefusedCase> cases = {
      // allow-list
      {vyber({"TabFaktura"}), ref("tabfaktura"), false},
      {vyber({"TabFaktura"}), ref("TabFakturaR"), true},
      {vyber({"TabFaktura"}), ref("TabFaktura", "dbo"), false},
      {vyber({" TabFaktura "}), ref("TABFAKTURA"), false},  // entries are trimmed
      {vyber({"TabFaktura"}), ref("objects", "sys"), false},
      {vyber({"TabFaktura"}), ref("TABLES", "INFORMATION_SCHEMA"), false},
      {vyber({"TabFaktura"}), ref("TabZbozi", "information_schema"), false},
      {vyber({}), ref("TabFaktura"), true},
      {vyber({}), ref("tAbX"), true},
      {vyber({}), ref("Tab"), true},
      {vyber({}), ref("hvw_Lumra_Zbozi"), false},  // only "tab" names are governed
      {vyber({}), ref("Ta"), false},
      {vyber({}), ref("objects", "SYS"), false},
      {vyber({}), ref("TabX", "sysx"), true},
      {vyber({"TabFa*"}), ref("TabFaktura"), true},  // allow entries are names, not patterns
      // deny patterns
      {vse({"TabMz*"}), ref("TabMzdy"), true},
      {vse({"TabMz*"}), ref("tabmzdyx", "dbo"), true},
      {vse({"TabMz*"}), ref("TabM"), false},
      {vse({"TabUziv"}), ref("TABUZIV"), true},
      {vse({"TabUziv"}), ref("TabUzivatel"), false},
      {vse({" TabRole "}), ref("TabRole"), true},
      {vse({"*"}), ref("TabCokoliv"), true},
      {vse({"*"}), ref("hvw_Lumra_X"), true},
      {vse({"*"}), ref("objects", "sys"), false},
      {vse({"*"}), ref("TABLES", "INFORMATION_SCHEMA"), false},
      {vse({"*"}), ref("objects", "Sys"), false},
      {vse({"*"}), ref("objects", "other"), true},
      {vse({}), ref("TabCokoliv"), false},
      {vse({"Tab*X"}), ref("TabAX"), false},
      {vse({"Tab*X"}), ref("Tab*X"), true},
      {vse({"objects"}), ref("objects", "sys"), false},  // the schema rule comes first
      // Older collations ignore control characters and characters they do not
      // know, and may ignore case and accents outside ASCII: such characters
      // must not hide a name from the rights.
      {vse({"TabMzdy"}), ref("\u04d2TabMzdy"), true},
      {vse({"TabMz*"}), ref("T\u200babMzdy"), true},
      {vse({"TabMzdy"}), ref("TabMzdy \u200b"), true},
      {vse({"TabUziv"}), ref("TabUziv\x01", "dbo"), true},
      // Only the name is folded; a pattern is compared as written, so a
      // pattern with letters outside ASCII does not widen to their skeletons.
      {vse({"TabČíselník"}), ref("TABČÍSELNÍK"), true},  // case, not a skeleton
      {vse({"TabČíselník"}), ref("TabCiselnik"), false},
      {vse({"tabčís*"}), ref("TabCislo"), false},
      {vse({"Č*"}), ref("Cokoliv"), false},
      {vse({"Ž*"}), ref("Zakazky"), false},
      {vse({"TabČ"}), ref("TabC"), false},
      {vse({"Č*"}), ref("čtenář"), true},
      {vse({"Č*"}), ref("\u200bČtenář"), true},
      {vse({"Č*"}), ref("Č\u00adtenář"), true},
      {vse({"TabMzdy"}), ref("TabMzd\u00fd"), true},  // the name's skeleton still counts
      {vse({"TabMzdy"}), ref("TabMzdyČ"), false},
      // Windows collations weigh some letters as two: ß as ss, æ as ae, œ as oe.
      {vse({"TabKassa"}), ref("TabKaßa"), true},
      {vse({"TabKassa"}), ref("TABKAẞA"), true},
      {vse({"TabKass*"}), ref("TabKaßaDen"), true},
      {vse({"TabCaesar"}), ref("TabCæsar"), true},
      {vse({"TabCoena"}), ref("TabCŒna"), true},
      {vyber({}), ref("\u00c6tab"), true},  // the expansion never narrows what the skeleton governs
      {vse({"\u8868*"}), ref("TabX"), false},  // a pattern without ASCII does not widen to every name
      {vse({"\u8868"}), ref("\u8868"), true},
      {vyber({"TabFaktura"}), ref("\u04d2TabFaktura"), true},
      {vyber({}), ref("\u200btabX"), true},
      {vyber({}), ref("\u04d2hvw_Lumra_Zbozi"), false},
      // Characters added to Unicode after a collation's sort table have no
      // weight under it; a newer table may weigh them as their decomposition.
      {vse({"TabMz*"}), ref("\u2098TabMzdy"), true},
      {vse({"TabMzdy"}), ref("TabMzdy\u2098"), true},
      {vse({"TabMzdy"}), ref("Tab\u209bMzdy", "dbo"), true},
      {vse({"TabMzdy"}), ref("\u1d40abMzdy"), true},
      {vse({"TabMzdy"}), ref("\u1d2cTabMzdy"), true},
      {vse({"TabMzdy"}), ref("\u2098\u200bTab\u1d2cMzdy"), true},
      {vse({"TabMzdy"}), ref("TabMzdy\U0001F600"), true},
      {vyber({"TabMzdy"}), ref("\u2098TabMzdy"), true},
      {vyber({}), ref("\u2098tabX"), true},
      {vyber({}), ref("\u1d40abX"), true},
      // Accent-insensitive collations read a stroked letter as its base letter.
      {vse({"TabDoklady"}), ref("Tab\u0110oklady"), true},
      {vse({"TabLodz"}), ref("Tab\u0141odz"), true},
      {vse({"TabMzdy"}), ref("TabMzdyX\u2098"), false},
      {vse({"TabMzdy"}), ref("Tab\u00a0Mzdy"), true},  // a table may give the no-break space no weight
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_refused(c.access, c.table), c.refused)
        << (c.table.schema ? *c.table.schema + "." : "") << c.table.name << " under "
        << (std::holds_alternative<TableAccess::Vyber>(c.access.rights) ? "Vyber" : "Vse");
  }
}

// The catalogue marks a table with matches_table_pattern; run_sql refuses
// with table_refused. Outside sys and INFORMATION_SCHEMA they agree.
TEST(TableRefused, AgreesWithTheCatalogueMarks) {
  const std::vector<std::vector<std::string>> pattern_lists = {
      {"Č*"}, {"TabMz*"}, {"TabČíselník"}, {"tabčís*"}, {"*"}, {}, {" TabRole "}, {"\u8868*"}};
  const std::vector<std::string> names = {"Cokoliv",       "Čtenář",         "TabMzdy",  "T\u200babMzdy",
                                          "TABČÍSELNÍK",   "TabCislo",       "TabRole",  "\u04d2TabMzdy",
                                          "TabMzdy \u200b", "\u200bČtenář", "TabX",     "TabČíselník"};
  for (const auto& patterns : pattern_lists) {
    for (const auto& name : names) {
      EXPECT_EQ(table_refused(vse(patterns), ref(name, "dbo")), matches_table_pattern(name, patterns)) << name;
    }
  }
}

TEST(AccessSql, ActiveUserDoublesQuotesTwiceInsideExec) {
  EXPECT_EQ(active_user_sql("jnovak"),
            "IF OBJECT_ID('dbo.Tabx_Lumra_Users', 'U') IS NULL SELECT 0 ELSE EXEC(N'SELECT COUNT(*) FROM "
            "dbo.Tabx_Lumra_Users WHERE LoginName = N''jnovak'' AND IsActive = 1')");
  EXPECT_EQ(active_user_sql("O'Brien"),
            "IF OBJECT_ID('dbo.Tabx_Lumra_Users', 'U') IS NULL SELECT 0 ELSE EXEC(N'SELECT COUNT(*) FROM "
            "dbo.Tabx_Lumra_Users WHERE LoginName = N''O''''Brien'' AND IsActive = 1')");
  EXPECT_EQ(active_user_sql("x'); DROP TABLE t; --"),
            "IF OBJECT_ID('dbo.Tabx_Lumra_Users', 'U') IS NULL SELECT 0 ELSE EXEC(N'SELECT COUNT(*) FROM "
            "dbo.Tabx_Lumra_Users WHERE LoginName = N''x''''); DROP TABLE t; --'' AND IsActive = 1')");
}

TEST(AccessSql, DenyListDoublesQuotesOnce) {
  EXPECT_EQ(denied_tables_sql("O'Brien"),
            "SELECT TableName FROM dbo.Tabx_Lumra_Deny WHERE LoginName = N'O''Brien' OR LoginName = '*'");
  EXPECT_EQ(denied_tables_sql(""), "SELECT TableName FROM dbo.Tabx_Lumra_Deny WHERE LoginName = N'' OR LoginName = '*'");
}

TEST(AccessSql, AccessModeDoublesQuotesTwiceInsideExec) {
  EXPECT_EQ(access_mode_sql("O'Brien"),
            "IF COL_LENGTH('dbo.Tabx_Lumra_Users', 'AccessMode') IS NOT NULL EXEC(N'SELECT AccessMode FROM "
            "dbo.Tabx_Lumra_Users WHERE LoginName = N''O''''Brien''')");
}

// A deny pattern withholds the table's generated ledger view from the
// allow-list as it does from the deny list.
TEST(AccessSql, AllowListIsOneLineWithTrimmedDenyPatterns) {
  EXPECT_EQ(allowed_tables_sql("O'Brien"),
            "SELECT x.TableName FROM ( SELECT DISTINCT pt.TableName FROM dbo.Tabx_Lumra_ProfileTables pt JOIN "
            "dbo.Tabx_Lumra_UserProfiles up ON up.IDProfile = pt.IDProfile JOIN dbo.Tabx_Lumra_Profiles p ON p.ID = "
            "pt.IDProfile WHERE up.LoginName = N'O''Brien' AND p.Typ = 'povolene' ) x WHERE NOT EXISTS ( SELECT 1 "
            "FROM dbo.Tabx_Lumra_ProfileTables zt JOIN dbo.Tabx_Lumra_UserProfiles zu ON zu.IDProfile = "
            "zt.IDProfile JOIN dbo.Tabx_Lumra_Profiles zp ON zp.ID = zt.IDProfile WHERE zu.LoginName = N'O''Brien' "
            "AND zp.Typ = 'zakazane' AND zt.TableName = x.TableName ) AND NOT EXISTS ( SELECT 1 FROM "
            "dbo.Tabx_Lumra_Deny d WHERE (d.LoginName = N'O''Brien' OR d.LoginName = '*') AND (x.TableName LIKE "
            "REPLACE(LTRIM(RTRIM(d.TableName)), '*', '%') OR x.TableName LIKE REPLACE(LTRIM(RTRIM(d.TableName)), "
            "'*', '%') + '[_]Ledger') ) ORDER BY x.TableName");
}

}  // namespace
}  // namespace lumra
