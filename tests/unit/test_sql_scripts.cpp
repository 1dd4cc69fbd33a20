// The install splitter, the placeholder filling and the migrations parser, and
// structural checks of the two embedded scripts through them (T-SQL cannot run
// here; the syntax check lives in tests/tsql).
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "admin/sql_scripts.hpp"
#include "core/sql_guard.hpp"
#include "base/text.hpp"
#include "embedded.hpp"

namespace lumra {
namespace {

// Splits on LF and drops one CR before each LF, so CR LF text and LF text give the same lines. A
// trailing LF yields a final empty line: "a\r\nb\n" gives {"a", "b", ""}, and empty input gives
// one empty line.
std::vector<std::string> lines_of(std::string_view batch) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= batch.size()) {
    std::size_t end = batch.find('\n', start);
    std::string_view line = batch.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Counts non-overlapping matches, resuming after each one: "aaaa" holds "aa" twice.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// Every text value carries a quote or a closing bracket, so the filled scripts show how each place
// escapes them. users_insert is a real MERGE built from two users.
InstallPlaceholders sample_values() {
  InstallPlaceholders v;
  v.token = "tok'en";
  v.login = "lumra_0123abcd";
  v.password = "E01'23";
  v.username = "O'Brien";
  v.version = "1.1.32";
  v.runtime_auth = "sql";
  v.database_name = "Firma]'s";
  v.users_insert = users_merge_statement({{"O'Brien", true}, {"novak", false}});
  return v;
}

// ---------------------------------------------------------------------------
// Install splitter

TEST(SplitInstallScript, CutsAtExactGoLinesDropsCommentLinesAndJoinsWithCrLf) {
  // The cases fix the splitter's rules. Only a line that is exactly "GO", with a line break on
  // both sides, separates. Whole-line "--" comments are dropped, even when indented, while
  // trailing and block comments stay. Each piece is trimmed and rejoined with CR LF, and empty or
  // comment-only pieces vanish.
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string> batches;
  };
  const Case cases[] = {
      {"plain", "SELECT 1\nGO\nSELECT 2\n", {"SELECT 1", "SELECT 2"}},
      {"CR LF input", "SELECT 1\r\nGO\r\nSELECT 2\r\nFROM t\r\n", {"SELECT 1", "SELECT 2\r\nFROM t"}},
      {"comment lines dropped, trailing comments kept",
       "-- header\n  -- indented\nSELECT 1 -- behind code\n/* block */ SELECT 2\nGO\n",
       {"SELECT 1 -- behind code\r\n/* block */ SELECT 2"}},
      {"GO in other case or with blanks is no separator", "SELECT 1\ngo\n GO\nGO \nSELECT 2",
       {"SELECT 1\r\ngo\r\n GO\r\nGO \r\nSELECT 2"}},
      {"empty and comment-only pieces skipped", "\nGO\n-- only a comment\nGO\n\n\nGO\nSELECT 1\nGO\n", {"SELECT 1"}},
      {"pieces trimmed", "\n\n   SELECT 1   \n\n\nGO\n\tSELECT 2\t", {"SELECT 1", "SELECT 2"}},
      {"GO at the very start or end is no separator", "GO\nSELECT 1\nGO", {"GO\r\nSELECT 1\r\nGO"}},
      {"a lone CR inside a line stays", "SELECT 'a\rb'\nGO\n", {"SELECT 'a\rb'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_install_script(c.text), c.batches) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Placeholder filling

TEST(FillInstallPlaceholders, QuotesEachValueForThePlaceItStands) {
  // The values contain a closing bracket and a quote so that each place's escaping is visible.
  // Inside [...] the "]" doubles and the quote stays; inside a '...' literal the quote doubles and
  // the bracket stays. So "A]'B" becomes "A]]'B" in USE [...] and "A]''B" within N'''...'''.
  InstallPlaceholders v;
  v.database_name = "A]'B";
  v.username = "O'Brien";
  v.login = "lumra_0123abcd";
  v.users_insert = "MERGE x;";
  struct Case {
    std::string_view batch;
    std::string_view filled;
  };
  // Placeholders inside double quotes or comments are left as written, and so are unknown or
  // lower-case names and an unclosed brace. {USERS_INSERT} goes in unquoted because it stands in
  // code.
  const Case cases[] = {
      {"USE [{DATABASE_NAME}]", "USE [A]]'B]"},
      {"SELECT N'''{DATABASE_NAME}'''", "SELECT N'''A]''B'''"},
      {"SELECT N'{USERNAME}', [{USERNAME}]", "SELECT N'O''Brien', [O'Brien]"},
      {"SELECT 'it''s {USERNAME}'", "SELECT 'it''s O''Brien'"},
      {"CREATE TABLE t (a int);\r\n{USERS_INSERT}", "CREATE TABLE t (a int);\r\nMERGE x;"},
      {"SELECT \"{USERNAME}\" -- {USERNAME}\r\n/* {LOGIN} */ '{LOGIN}'",
       "SELECT \"{USERNAME}\" -- {USERNAME}\r\n/* {LOGIN} */ 'lumra_0123abcd'"},
      {"SELECT '{UNKNOWN}', '{login}'", "SELECT '{UNKNOWN}', '{login}'"},
      {"SELECT '{LOGIN", "SELECT '{LOGIN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_install_placeholders(c.batch, v), c.filled) << c.batch;
  }
}

// Each value is inserted once and scanning resumes after it, so a value that looks like a
// placeholder stays plain text.
TEST(FillInstallPlaceholders, InsertedValuesAreNeverScannedAgain) {
  InstallPlaceholders v;
  v.username = "{VERSION}";
  v.version = "1.1.32";
  v.database_name = "{USERS_INSERT}";
  v.users_insert = "DROP TABLE x;";
  EXPECT_EQ(fill_install_placeholders("N'{USERNAME}', N'{VERSION}', [{DATABASE_NAME}]", v),
            "N'{VERSION}', N'1.1.32', [{USERS_INSERT}]");
}

// Filling comes after splitting, so a value holding a line break, GO and "--" stays inside its
// literal with the quote doubled, and there are still two batches.
TEST(FillInstallPlaceholders, AValueCannotAddABatchOrACommentLine) {
  InstallPlaceholders v;
  v.username = "x'\nGO\n-- y";
  const auto batches = fill_install_placeholders(split_install_script("SELECT N'{USERNAME}'\nGO\nSELECT 2"), v);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], "SELECT N'x''\nGO\n-- y'");
}

// An empty list gives an empty string. Otherwise one MERGE lists every user with quotes doubled,
// updates IsActive of rows that already exist, and inserts only new users that are active.
TEST(UsersMergeStatement, OneStatementForTheWholeListWithQuotesDoubled) {
  EXPECT_EQ(users_merge_statement({}), "");
  EXPECT_EQ(users_merge_statement({{"O'Brien", true}, {"novak", false}}),
            "MERGE dbo.Tabx_Lumra_Users AS t USING (VALUES (N'O''Brien', 1), (N'novak', 0)) AS s(LoginName, "
            "IsActive) ON t.LoginName = s.LoginName WHEN MATCHED THEN UPDATE SET IsActive = s.IsActive WHEN NOT "
            "MATCHED AND s.IsActive = 1 THEN INSERT (LoginName, IsActive) VALUES (s.LoginName, s.IsActive);");
}

// ---------------------------------------------------------------------------
// Migrations parser

TEST(IsCommentOnly, BlankAndCommentLinesOnly) {
  // Only blank lines, and lines whose first non-blank characters are "--", count as comment-only;
  // a block comment counts as code.
  EXPECT_TRUE(is_comment_only(""));
  EXPECT_TRUE(is_comment_only("\r\n  \r\n"));
  EXPECT_TRUE(is_comment_only("-- a\r\n   -- b\r\n\t\r\n"));
  EXPECT_FALSE(is_comment_only("-- a\r\nSELECT 1 -- b\r\n"));
  EXPECT_FALSE(is_comment_only("/* a */"));
}

TEST(ParseMigrations, HeadersGoLinesCommentsAndOrder) {
  // The text lays down the header rules. A header is "-- MIGRACE " and a number, blanks around the
  // line allowed. "--MIGRACE 4", lower case, trailing words and a number past the int32 range stay
  // as ordinary text, while "+8" reads as 8. Lines before the first header are dropped.
  const std::string text =
      "-- header comment, ignored\n"
      "SELECT 'ignored before the first block'\n"
      "  -- MIGRACE 2  \n"
      "-- kept comment\n"
      "SELECT 2\n"
      "GO\n"
      "go\n"
      "GO\n"
      "-- MIGRACE 1\n"
      "GO\n"
      "SELECT 1\r\n"
      "-- MIGRACE 3 extra\n"
      "--MIGRACE 4\n"
      "-- migrace 5\n"
      " GO \n"
      "-- MIGRACE 7\n"
      "-- only a comment\n"
      "GO\n"
      "-- MIGRACE 2\n"
      "SELECT 22\n"
      "-- MIGRACE +8\n"
      "SELECT 8\n"
      "-- MIGRACE 2147483648\n"
      "SELECT 9";
  // Block 7 holds only a comment and is left out. The result is sorted by version, and the two
  // version-2 blocks keep their order in the text.
  const auto blocks = parse_migrations(text);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].version, 1);
  EXPECT_EQ(blocks[0].batches,
            (std::vector<std::string>{
                "SELECT 1\r\n-- MIGRACE 3 extra\r\n--MIGRACE 4\r\n-- migrace 5\r\n"}));
  EXPECT_EQ(blocks[1].version, 2);
  // A trimmed "GO" separates but a lower-case "go" does not, so "go" becomes a batch of its own.
  // The empty piece between two GO lines is skipped, comment lines stay, and every kept line ends
  // in CR LF.
  EXPECT_EQ(blocks[1].batches, (std::vector<std::string>{"-- kept comment\r\nSELECT 2\r\n", "go\r\n"}));
  EXPECT_EQ(blocks[2].version, 2);
  EXPECT_EQ(blocks[2].batches, (std::vector<std::string>{"SELECT 22\r\n"}));
  EXPECT_EQ(blocks[3].version, 8);
  EXPECT_EQ(blocks[3].batches,
            (std::vector<std::string>{"SELECT 8\r\n-- MIGRACE 2147483648\r\nSELECT 9\r\n"}));
  // The required version is the highest block version, and 0 when there are no blocks.
  EXPECT_EQ(required_schema_version(blocks), 8);
  EXPECT_EQ(required_schema_version({}), 0);
}

// ---------------------------------------------------------------------------
// The embedded scripts

class EmbeddedScripts : public ::testing::Test {
 protected:
  // The install script split but not filled. Tests about placeholder positions read these, while
  // install holds the same batches filled with sample_values.
  std::vector<std::string> raw = split_install_script(embedded::install_sql());
  std::vector<std::string> install = fill_install_placeholders(raw, sample_values());
  std::vector<Migrace> migrations = parse_migrations(embedded::migrations_sql());

  // Every install and migration batch, labelled 1-based as "install 3" or "migration 13/2" for
  // failure messages.
  std::vector<std::pair<std::string, std::string>> every_batch() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (std::size_t i = 0; i < install.size(); ++i) all.emplace_back("install " + std::to_string(i + 1), install[i]);
    for (const Migrace& m : migrations)
      for (std::size_t i = 0; i < m.batches.size(); ++i)
        all.emplace_back("migration " + std::to_string(m.version) + "/" + std::to_string(i + 1), m.batches[i]);
    return all;
  }
};

TEST_F(EmbeddedScripts, ThirtySevenInstallBatchesAndSeventeenMigrationBlocks) {
  ASSERT_EQ(raw.size(), 37u);
  EXPECT_EQ(raw[0], "USE [{DATABASE_NAME}]");
  // The sample database name "Firma]'s" gets its closing bracket doubled inside USE [...].
  EXPECT_EQ(install[0], "USE [Firma]]'s]");

  // The batch count of each migration block in version order. The loop also requires the versions
  // to run from 1 to 17 without gaps.
  const std::vector<std::size_t> counts = {1, 3, 1, 1, 4, 2, 1, 2, 1, 1, 1, 2, 5, 2, 2, 8, 1};
  ASSERT_EQ(migrations.size(), counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(migrations[i].version, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(migrations[i].batches.size(), counts[i]) << "block " << i + 1;
  }
  EXPECT_EQ(required_schema_version(migrations), 17);
}

TEST_F(EmbeddedScripts, EachInstallBatchCreatesWhatItsPlaceInTheOrderSays) {
  // Batch numbers are 1-based, so batch n is raw[n - 1]. Each listed batch must contain its CREATE
  // statement.
  const std::vector<std::pair<int, std::string_view>> creates = {
      {2, "CREATE TABLE dbo.Tabx_Lumra_Config"},
      {3, "CREATE TABLE dbo.Tabx_Lumra_Log"},
      {6, "CREATE TABLE dbo.Tabx_Lumra_Deny"},
      {8, "CREATE OR ALTER VIEW dbo.hvw_Lumra_Employees"},
      {9, "CREATE TABLE dbo.Tabx_Lumra_Users"},
      {10, "CREATE TABLE dbo.Tabx_Lumra_Context"},
      {11, "CREATE INDEX IX_Tabx_Lumra_Context_Processed"},
      {12, "CREATE TABLE dbo.Tabx_Lumra_ContextRecordIDs"},
      {13, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_SaveContext"},
      {14, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_ClaimContext"},
      {15, "CREATE TABLE dbo.Tabx_Lumra_UserSettings"},
      {16, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_GetUserSettings"},
      {17, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_SaveUserSettings"},
      {19, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_CreateOrganization"},
      {21, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_RealizeInvoice"},
      {23, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_QueueInvoiceEmail"},
      {25, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SendEmail"},
      {27, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SaveTranslations"},
      {29, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SaveSelectedTranslations"},
      {31, "CREATE OR ALTER VIEW dbo.hvw_Lumra_ItemsBelowMinimum"},
      {32, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_GenerateInvoiceFromOrder"},
      {34, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_GenerateOrdersBelowMinimum"},
      {36, "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_NewExternalAction"},
  };
  ASSERT_EQ(raw.size(), 37u);
  for (const auto& [batch, text] : creates) {
    EXPECT_NE(raw[batch - 1].find(text), std::string::npos) << "batch " << batch << ": " << text;
  }
  // Grants: batch 18 the three infrastructure procedures, every other grant batch the procedure before it.
  for (std::string_view p : {"epx_Lumra_GetUserSettings", "epx_Lumra_SaveUserSettings", "epx_Lumra_ClaimContext"}) {
    // Batch 18 is raw[17].
    EXPECT_NE(raw[17].find("GRANT EXECUTE ON dbo." + std::string(p) + " TO "), std::string::npos) << p;
  }
  // Each remaining grant batch holds exactly one GRANT, for the use-case procedure defined just
  // before it. For grant batch 20, that procedure batch is raw[18], which is batch 19.
  for (int grant : {20, 22, 24, 26, 28, 30, 33, 35}) {
    const std::string& proc = raw[grant - 2];
    const std::size_t at = proc.find("dbo.epx_Lumra_UseCase_");
    ASSERT_NE(at, std::string::npos);
    // The name runs from "dbo.epx_Lumra_UseCase_" to the end of its line.
    const std::string name = proc.substr(at, proc.find_first_of("\r\n", at) - at);
    EXPECT_EQ(count_of(raw[grant - 1], "GRANT EXECUTE ON "), 1u) << grant;
    EXPECT_NE(raw[grant - 1].find("GRANT EXECUTE ON " + name + " TO "), std::string::npos) << grant;
  }
}

TEST_F(EmbeddedScripts, PlaceholdersAreAllFilledAndTheMigrationsHaveNone) {
  // No placeholder name may remain after filling, and the migrations text must contain none at
  // all.
  for (const std::string& batch : install) {
    for (std::string_view name : install_placeholder_names()) {
      EXPECT_EQ(batch.find(name), std::string::npos) << name << " left in:\n" << batch;
    }
  }
  const std::string_view migrations_text = embedded::migrations_sql();
  for (std::string_view name : install_placeholder_names()) {
    EXPECT_EQ(migrations_text.find(name), std::string_view::npos) << name;
  }
  // {USERS_INSERT} is the only placeholder that stands in code; all others are
  // inside a literal or a quoted name, so their values are quoted.
  InstallPlaceholders markers;
  // Each value becomes a quote, both brackets and a double quote. Any place the filling did not
  // escape would leave a literal or name open, so split_sql must report no error for any batch.
  markers.token = markers.login = markers.password = markers.username = markers.version =
      markers.runtime_auth = markers.database_name = "'[]\"";
  for (const std::string& batch : raw) {
    const SqlSplit split = split_sql(fill_install_placeholders(batch, markers));
    EXPECT_FALSE(split.error.has_value()) << batch;
  }
  ASSERT_EQ(raw.size(), 37u);
  // {USERS_INSERT} stands on its own line in batch 9, the batch that creates the Users table.
  EXPECT_NE(raw[8].find("\r\n{USERS_INSERT}"), std::string::npos);
  // In batch 37 the database name sits inside a literal, wrapped in escaped quotes, and its own
  // quote is doubled.
  EXPECT_NE(install[36].find("N'lumra.exe', N'''Firma]''s''', 999999999"), std::string::npos);
  // Batch 2 cuts the username to 100 characters with LEFT.
  EXPECT_NE(install[1].find("LEFT(N'O''Brien', 100)"), std::string::npos);
}

TEST_F(EmbeddedScripts, MigrationBlocksEndWhereTheirOrderSaysAndGrantTheRightProcedures) {
  // Blocks 1-7, 9 and 10 end with a GO line; the others run into the next header.
  const std::set<int> ends_with_go = {1, 2, 3, 4, 5, 6, 7, 9, 10};
  // Reads the raw migrations text because the parser drops GO lines. For each block, the last
  // non-blank line is compared with "GO".
  const auto lines = lines_of(embedded::migrations_sql());
  int block = 0;
  std::string last_code_line;
  // Checks the block just closed. block stays 0 until the first header, so text above that header
  // is never checked.
  auto finish = [&] {
    if (block > 0) {
      EXPECT_EQ(last_code_line == "GO", ends_with_go.contains(block)) << "block " << block;
    }
  };
  for (const std::string& line : lines) {
    if (line.starts_with("-- MIGRACE ")) {
      finish();
      // 11 is the length of "-- MIGRACE ", so stoi reads the version that follows.
      block = std::stoi(line.substr(11));
      last_code_line.clear();
    } else if (!trim_ws(line).empty()) {
      last_code_line = trim_ws(line);
    }
  }
  // The last block has no following header, so it is checked after the loop.
  finish();
  EXPECT_EQ(block, 17);

  ASSERT_EQ(migrations.size(), 17u);
  // Version and batch index are both 1-based, and at() throws on an index past the block's end.
  auto batch = [&](int version, std::size_t index) -> const std::string& {
    return migrations[version - 1].batches.at(index - 1);
  };
  // Each tuple is version, batch index and procedure. That batch must check that the procedure
  // exists, build its GRANT with QUOTENAME(@Login), and pick only logins matching "lumra_" plus
  // eight characters from 0-9a-f. The [_] makes the underscore literal in LIKE.
  const std::vector<std::tuple<int, std::size_t, std::string_view>> grants = {
      {8, 2, "epx_Lumra_ClaimContext"},
      {12, 2, "epx_Lumra_UseCase_SendEmail"},
      {13, 3, "epx_Lumra_UseCase_GenerateInvoiceFromOrder"},
      {13, 5, "epx_Lumra_UseCase_GenerateOrdersBelowMinimum"},
      {14, 2, "epx_Lumra_UseCase_SendEmail"},
  };
  for (const auto& [version, index, proc] : grants) {
    const std::string& b = batch(version, index);
    EXPECT_NE(b.find("OBJECT_ID('dbo." + std::string(proc) + "')"), std::string::npos) << version;
    EXPECT_NE(b.find("N'GRANT EXECUTE ON dbo." + std::string(proc) + " TO ' + QUOTENAME(@Login)"), std::string::npos)
        << version;
    EXPECT_NE(b.find("LIKE N'lumra[_]' + REPLICATE(N'[0-9a-f]', 8)"), std::string::npos) << version;
  }
  // Batch 8 of block 16 names all seven use-case procedures as N'...' literals.
  const std::string& combined = batch(16, 8);
  for (std::string_view proc :
       {"epx_Lumra_UseCase_CreateOrganization", "epx_Lumra_UseCase_RealizeInvoice",
        "epx_Lumra_UseCase_QueueInvoiceEmail", "epx_Lumra_UseCase_SaveTranslations",
        "epx_Lumra_UseCase_SaveSelectedTranslations", "epx_Lumra_UseCase_GenerateInvoiceFromOrder",
        "epx_Lumra_UseCase_GenerateOrdersBelowMinimum"}) {
    EXPECT_NE(combined.find("N'" + std::string(proc) + "'"), std::string::npos) << proc;
  }
  // The earlier forms carry texts without diacritics; the final ones with them.
  EXPECT_NE(batch(12, 1).find("N'Chybi predmet e-mailu.'"), std::string::npos);
  // The block-12 form must not use @BIDPrehledu.
  EXPECT_EQ(batch(12, 1).find("@BIDPrehledu"), std::string::npos);
  EXPECT_NE(batch(14, 1).find("N'Neplatne cislo prehledu pro tisk formulare.'"), std::string::npos);
  EXPECT_NE(batch(15, 1).find("N'Neplatné číslo přehledu pro tisk formuláře.'"), std::string::npos);
  // The block-13 report joins with "; ", while the block-16 form joins with ", ".
  EXPECT_NE(batch(13, 4).find("N'; ' + CAST(@Preskoceno AS nvarchar(12)) + N' polozek bez dodavatele preskoceno'"),
            std::string::npos);
  EXPECT_NE(batch(16, 7).find("N', ' + CAST(@Preskoceno AS nvarchar(12)) + N' položek bez dodavatele přeskočeno'"),
            std::string::npos);
}

TEST_F(EmbeddedScripts, SqlOnlyWrapperOnExactlyTheElevenPrincipalBatches) {
  // The batches that open with IF '{RUNTIME_AUTH}' = 'sql' and end with END must be exactly these.
  // The batches naming {LOGIN}, {PASSWORD} or {RUNTIME_AUTH} must be this same set.
  const std::set<int> wrapped = {4, 5, 18, 20, 22, 24, 26, 28, 30, 33, 35};
  ASSERT_EQ(raw.size(), 37u);
  for (int i = 1; i <= 37; ++i) {
    const std::string& b = raw[i - 1];
    const bool is_wrapped = b.starts_with("IF '{RUNTIME_AUTH}' = 'sql'\r\nBEGIN\r\n") && b.ends_with("\r\nEND");
    EXPECT_EQ(is_wrapped, wrapped.contains(i)) << "batch " << i;
    const bool names_principal = b.find("{LOGIN}") != std::string::npos || b.find("{PASSWORD}") != std::string::npos ||
                                 b.find("{RUNTIME_AUTH}") != std::string::npos;
    EXPECT_EQ(names_principal, wrapped.contains(i)) << "batch " << i;
    if (is_wrapped) {
      // The wrapper is one IF … BEGIN … END: no other END at its own depth.
      const auto lines = lines_of(b);
      // Every line between the IF and BEGIN lines and the closing END must be blank or indented
      // four spaces, so no other END stands at the wrapper's level.
      for (std::size_t k = 2; k + 1 < lines.size(); ++k) {
        EXPECT_TRUE(lines[k].empty() || lines[k].starts_with("    ")) << "batch " << i << ": " << lines[k];
      }
    }
  }
}

TEST_F(EmbeddedScripts, NoGoLineInsideABatchAndCrLfLineEnds) {
  // A line that reads GO in any letter case, or with blanks around it, fails the test.
  for (const auto& [name, batch] : every_batch()) {
    for (const std::string& line : lines_of(batch)) {
      EXPECT_FALSE(iequals_ascii(trim_ws(line), "GO")) << name;
    }
    // Every LF must follow a CR. The ASSERT stops at a batch's first bare LF instead of reporting
    // each one.
    for (std::size_t p = batch.find('\n'); p != std::string::npos; p = batch.find('\n', p + 1)) {
      ASSERT_TRUE(p > 0 && batch[p - 1] == '\r') << name << ": bare LF";
    }
  }
  // Install batches carry no leading or trailing whitespace.
  for (const std::string& b : install) {
    EXPECT_EQ(b, trim_ws(b));
  }
}

TEST_F(EmbeddedScripts, EveryProcedureBeginsWithSetNocountOn) {
  std::size_t procedures = 0;
  for (const auto& [name, batch] : every_batch()) {
    // Batches without a procedure definition are skipped, and only the first definition in a batch
    // is checked.
    const std::size_t create = batch.find("CREATE OR ALTER PROCEDURE");
    if (create == std::string::npos) continue;
    ++procedures;
    const std::size_t body = batch.find("\r\nAS\r\nBEGIN\r\n", create);
    ASSERT_NE(body, std::string::npos) << name;
    // 13 is the length of "\r\nAS\r\nBEGIN\r\n", so the first line read is the first line of the
    // body.
    const auto lines = lines_of(std::string_view(batch).substr(body + 13));
    ASSERT_FALSE(lines.empty()) << name;
    EXPECT_EQ(trim_ws(lines.front()), "SET NOCOUNT ON;") << name;
  }
  // 13 procedures in the install script; 1+1+2+1+1+7+1 definitions in the migrations.
  EXPECT_EQ(procedures, 13u + 14u);
}

TEST_F(EmbeddedScripts, TheTwentySixDenyRowsInOrder) {
  const std::vector<std::string> expected = {
      "TabMz*",        "TabZamMzd*",        "TabZamDan",        "TabZamRPr*",          "TabZamVyp",
      "TabTar*",       "TabZadVyp*",        "TabPer*",          "TabCisZam",           "TabBankVypisH",
      "TabBankVypisR", "TabPlat*",          "TabDefPlatPrik",   "TabSTDLeaUhradyB",    "TabUziv",
      "TabUserCfg",    "TabRole",           "TabPrava*",        "TabSouhlasy",         "TabDatoveSchranky",
      "TabEmail",      "TabEMailProfil",    "TabTramorPatches", "TabRibbonDefinition", "TabToolbarDefinition",
      "TabTriggeryZakazane"};
  ASSERT_EQ(raw.size(), 37u);
  // Batch 7 (raw[6]) holds only these rows: for each name an IF NOT EXISTS line, then its indented
  // INSERT. Its line count is therefore twice the list's length.
  const auto lines = lines_of(raw[6]);
  ASSERT_EQ(lines.size(), 2 * expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[2 * i], "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*' AND TableName = '" +
                                expected[i] + "')");
    EXPECT_EQ(trim_ws(lines[2 * i + 1]),
              "INSERT INTO dbo.Tabx_Lumra_Deny (LoginName, TableName) VALUES ('*', '" + expected[i] + "');");
  }
}

TEST_F(EmbeddedScripts, MasterActionAndFiftyOneViewActionsWithDistinctFixedGuids) {
  // The expected @IDBrowse and @Tabulka of each EXEC, in the order the calls stand.
  const std::vector<std::pair<int, std::string>> views = {
      {1, "TabCisOrg"},           {2, "TabKmenZbozi"},       {4, "TabStrom"},           {5, "TabDokumenty"},
      {8, "TabStavSkladu"},       {15, "TabSkupinyZbozi"},   {16, "TabDokladyZbozi"},   {18, "TabDokladyZbozi"},
      {22, "TabDokladyZbozi"},    {25, "TabDokladyZbozi"},   {26, "TabDokladyZbozi"},   {27, "TabDokladyZbozi"},
      {29, "TabDokladyZbozi"},    {34, "TabDruhDokZbo"},     {44, "TabSoz"},            {47, "TabDenik"},
      {51, "TabCisNC"},           {53, "TabPlatTuz"},        {59, "TabZakazka"},        {73, "TabPlatZahr"},
      {84, "TabPokladna"},        {86, "TabCisZam"},         {99, "TabBankVypisH"},     {106, "TabDenik"},
      {115, "TabCisKOs"},         {116, "TabKontakty"},      {134, "TabDokladyZbozi"},  {144, "TabMaKar"},
      {176, "TabMaUmis"},         {193, "TabKontaktJednani"}, {221, "TabKontaktJednani"}, {240, "TabUkoly"},
      {247, "TabMaPrZa"},         {284, "TabUzivAtr"},       {304, "TabHlaZapocty"},    {324, "TabAkce"},
      {397, "TabUpomHlavicka"},   {453, "TabInvHead"},       {477, "TabObecnyPrehled"}, {536, "TabPlatTuz"},
      {546, "TabExtKom"},         {633, "TabUctenkaH"},      {774, "TabObecnaVazba"},   {776, "TabSortiment"},
      {955, "TabDosleObjRada"},   {959, "TabDosleObjH02"},   {992, "TabDosleObjH20"},   {1368, "TabFakturyPrehledy"},
      {1461, "TabUpomHlavicka"},  {1820, "TabKontaktJednani"}, {1873, "TabDokumenty"}};
  ASSERT_EQ(views.size(), 51u);
  ASSERT_EQ(raw.size(), 37u);
  // Batch 37 must guard the master action by its GUID and chain each view action to it through
  // @NavaznaAkce = @IDMaster.
  const std::string& batch = raw[36];
  constexpr std::string_view master = "88DE1CE0-BD8A-4704-B045-C2595F422C26";
  EXPECT_NE(batch.find("IF NOT EXISTS (SELECT 1 FROM dbo.TabExtKom WHERE GUID = '" + std::string(master) + "')"),
            std::string::npos);

  std::set<std::string> guids;
  std::size_t call = 0;
  // Only lines starting with the EXEC prefix count. The ASSERT keeps extra calls from indexing
  // past views.
  for (const std::string& line : lines_of(batch)) {
    constexpr std::string_view prefix = "EXEC dbo.epx_Lumra_NewExternalAction @GUID = '";
    if (!line.starts_with(prefix)) continue;
    ASSERT_LT(call, views.size());
    // A GUID in text form is 36 characters. Each one must be uppercase hex and dashes and differ
    // from the master, and the set later proves all 51 distinct.
    const std::string guid = line.substr(prefix.size(), 36);
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_TRUE(std::all_of(guid.begin(), guid.end(),
                            [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
        << guid;
    EXPECT_NE(guid, master);
    guids.insert(guid);
    // The rest of the line must name the browse number and table at the same position in views.
    EXPECT_EQ(line.substr(prefix.size() + 36),
              "', @IDBrowse = " + std::to_string(views[call].first) +
                  ", @NavaznaAkce = @IDMaster, @Tabulka = N'" + views[call].second + "';");
    ++call;
  }
  EXPECT_EQ(call, 51u);
  EXPECT_EQ(guids.size(), 51u);
}

TEST_F(EmbeddedScripts, TheSplitterFindsEveryLiteralCommentAndNameClosed) {
  // Every install and migration batch must leave no literal, comment or quoted name open for
  // split_sql.
  for (const auto& [name, batch] : every_batch()) {
    const SqlSplit split = split_sql(batch);
    EXPECT_FALSE(split.error.has_value()) << name << ": " << split.error.value_or("");
  }
}

// The quoted literals ('...' or N'...', quotes undoubled) of every statement
// that begins with `head`, up to the first `tail` after it; one list per statement.
std::vector<std::vector<std::string>> literals_of(std::string_view batch, std::string_view head,
                                                  std::string_view tail) {
  // Example: "SET @P = LEFT(N'a''b' + @x, 255);" yields {"a'b"}. The N prefix is passed over
  // because only a quote opens a literal.
  std::vector<std::vector<std::string>> out;
  for (std::size_t at = batch.find(head); at != std::string_view::npos; at = batch.find(head, at + head.size())) {
    const std::size_t end = batch.find(tail, at);
    // A head with no tail after it ends the scan.
    if (end == std::string_view::npos) break;
    const std::string_view statement = batch.substr(at, end + tail.size() - at);
    std::vector<std::string> literals;
    for (std::size_t i = 0; i < statement.size(); ++i) {
      if (statement[i] != '\'') continue;
      std::string text;
      for (++i; i < statement.size(); ++i) {
        if (statement[i] == '\'') {
          // A doubled quote adds one quote to the text and a single quote ends the literal. A
          // literal left open runs to the end of the statement.
          if (i + 1 < statement.size() && statement[i + 1] == '\'') { text += '\''; ++i; continue; }
          break;
        }
        text += statement[i];
      }
      literals.push_back(std::move(text));
    }
    out.push_back(std::move(literals));
  }
  return out;
}

// The messages of a procedure's RAISERROR calls in the order they stand. A
// refusal before the procedure's TRY block, and the re-raise in its CATCH
// block, must be followed by RETURN, or the procedure would go on and write;
// every call raises severity 16, state 1.
std::vector<std::string> refusals_of(const std::string& name, std::string_view batch) {
  std::vector<std::string> messages;
  // Only the first BEGIN TRY and the first BEGIN CATCH count. A severity-16 RAISERROR between them
  // hands control to the CATCH block, so only calls outside that span need RETURN after them.
  const std::size_t try_at = batch.find("BEGIN TRY");
  const std::size_t catch_at = batch.find("BEGIN CATCH");
  constexpr std::string_view head = "RAISERROR (N'";
  for (std::size_t at = batch.find(head); at != std::string_view::npos; at = batch.find(head, at + head.size())) {
    // literals_of runs over the rest of the batch. Only its first statement, this call, is used,
    // and that statement's first literal is the message.
    const auto literals = literals_of(batch.substr(at), "RAISERROR (", ");");
    if (literals.empty() || literals.front().empty()) {
      ADD_FAILURE() << name << ": unreadable RAISERROR";
      continue;
    }
    messages.push_back(literals.front().front());
    const std::size_t close = batch.find(");", at);
    const std::string_view call = batch.substr(at, close + 2 - at);
    // A call ends either with severity 16 and state 1, or with the same plus @Chyba as the
    // argument for a "%s" message.
    EXPECT_TRUE(call.ends_with("', 16, 1);") || call.ends_with("', 16, 1, @Chyba);")) << name << ": " << call;
    const bool inside_try = try_at != std::string_view::npos && at > try_at && (catch_at == std::string_view::npos || at < catch_at);
    if (!inside_try) {
      // The line after the one where the call begins, trimmed, must be RETURN;.
      const std::size_t line_end = batch.find("\r\n", at);
      const std::size_t next_end = batch.find("\r\n", line_end + 2);
      EXPECT_EQ(trim_ws(batch.substr(line_end + 2, next_end - line_end - 2)), "RETURN;") << name << ": " << call;
    }
  }
  return messages;
}

TEST_F(EmbeddedScripts, RefusalsAndReportsOfTheUseCaseProceduresWordForWord) {
  using Texts = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string batch;
    Texts refusals;
    std::vector<Texts> reports;  // the literals of each SET @Poznamka = LEFT(…, 255);
  };
  // Takes the install batch that starts with the procedure's exact CREATE header. If none does,
  // the test fails and the case gets empty text.
  auto final_form = [&](std::string_view procedure) -> std::string {
    const std::string head = "CREATE OR ALTER PROCEDURE dbo." + std::string(procedure) + "\r\n";
    for (const std::string& b : raw)
      if (b.starts_with(head)) return b;
    ADD_FAILURE() << procedure << " not in the install script";
    return {};
  };
  // Takes a 1-based block version and batch index. Too few blocks give empty text, so that case
  // fails on comparison rather than crashing.
  auto block = [&](int version, std::size_t index) -> std::string {
    return migrations.size() >= static_cast<std::size_t>(version) ? migrations[version - 1].batches.at(index - 1)
                                                                    : std::string();
  };
  // The final SendEmail's refusal messages, in the order its RAISERROR calls stand.
  const Texts send_final = {"Neplatná e-mailová adresa příjemce.",
                            "Chybí předmět e-mailu.",
                            "K formuláři chybí záznam, pro který se má vytisknout.",
                            "Neplatné číslo přehledu pro tisk formuláře.",
                            "Bez čísla přehledu jde formulář přiložit jen k dokladu a doklad s tímto ID neexistuje.",
                            "K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.",
                            "Tiskový formulář s tímto číslem neexistuje.",
                            "V Tramoru není nastavený výstupní formát tisku pro automatizaci (Konfigurace)."};
  // Both translation procedures share these two refusals. SaveSelectedTranslations adds its column
  // check in front of them.
  const Texts json_refusals = {"Překlady nepřišly ve srozumitelném tvaru (očekává se pole JSON).",
                               "Žádný překlad se neuložil – položky nebyly nalezeny."};
  // Each case pairs a procedure form with its refusal messages and with the literal pieces of each
  // @Poznamka report. The block forms are the earlier migration definitions of the same
  // procedures.
  const std::vector<Case> cases = {
      {"CreateOrganization",
       final_form("epx_Lumra_UseCase_CreateOrganization"),
       {"Není zadaný název firmy – organizaci nelze založit."},
       {{"Byla založena organizace číslo ", " – "}}},
      {"RealizeInvoice",
       final_form("epx_Lumra_UseCase_RealizeInvoice"),
       {"Vydaná faktura s tímto ID neexistuje.", "Faktura už je realizovaná – není co realizovat.",
        "Realizace v Tramoru neproběhla – faktura zůstala nerealizovaná."},
       {{"Faktura ", "-", " byla realizována."}}},
      {"QueueInvoiceEmail",
       final_form("epx_Lumra_UseCase_QueueInvoiceEmail"),
       {"Neplatná e-mailová adresa příjemce.", "Vydaná faktura s tímto ID neexistuje."},
       {{"E-mail k faktuře ", " je zařazený do fronty k odeslání na ", "."}}},
      {"SendEmail",
       final_form("epx_Lumra_UseCase_SendEmail"),
       send_final,
       {{"E-mail je zařazený do fronty k odeslání na ", "."},
        {"E-mail s formulářem ", "", " k dokladu ", "", " k záznamu ", " je zařazený do fronty k odeslání na ", "."}}},
      {"SaveTranslations",
       final_form("epx_Lumra_UseCase_SaveTranslations"),
       json_refusals,
       {{"Uloženo překladů do druhého názvu zboží: ", "."}}},
      {"SaveSelectedTranslations",
       final_form("epx_Lumra_UseCase_SaveSelectedTranslations"),
       {"Cílový sloupec musí být Nazev2, Nazev3 nebo Nazev4 – Nazev1 se nepřepisuje.", json_refusals[0],
        json_refusals[1]},
       {{"Uloženo překladů do sloupce ", ": ", "."}}},
      {"GenerateInvoiceFromOrder",
       final_form("epx_Lumra_UseCase_GenerateInvoiceFromOrder"),
       {"Došlá objednávka s tímto ID neexistuje.", "Objednávka je stornovaná – fakturu z ní generovat nejde.",
        "V Tramoru není profil generování návazného dokladu pro vydanou fakturu. Je potřeba ho založit v Došlých "
        "objednávkách.",
        "V Tramoru je víc profilů generování faktury – je potřeba vybrat jeden.",
        "Profil generování neexistuje nebo negeneruje vydanou fakturu.", "Generování z této objednávky už právě běží.",
        "%s",
        "Na objednávce není nic k fakturaci (vše už je vyfakturované nebo nesplňuje podmínky profilu).",
        "Tramor nevrátil číslo vygenerované faktury.", "%s"},
       {{"Vygenerovaná faktura ", "Vygenerované faktury ", "."}}},
      {"GenerateOrdersBelowMinimum",
       final_form("epx_Lumra_UseCase_GenerateOrdersBelowMinimum"),
       {"Řada vydaných objednávek neexistuje.", "Objednávky pro tento sklad se už právě zakládají.",
        "Na skladu není žádné zboží pod minimem s dodavatelem, které by šlo objednat.", "Tramor objednávky nezaložil.",
        "Tramor nevrátil čísla založených objednávek.", "%s"},
       {{"Založeno objednávek: ", " (", ")", ", ", " položek bez dodavatele přeskočeno", "", "."}}},
      {"SendEmail, block 12",
       block(12, 1),
       {"Neplatna e-mailova adresa prijemce.", "Chybi predmet e-mailu.",
        "K formulari chybi doklad, pro ktery se ma vytisknout.",
        "Formular jde zatim prilozit jen k dokladu; doklad s timto ID neexistuje.",
        "K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.", "Tiskovy formular s timto cislem neexistuje.",
        "V Tramoru neni nastaveny vystupni format tisku pro automatizaci (Konfigurace)."},
       {{"E-mail zarazen do fronty k odeslani na ", "."},
        {"E-mail s formularem ", "", " k dokladu ", "", " zarazen do fronty k odeslani na ", "."}}},
      {"SendEmail, block 14",
       block(14, 1),
       {"Neplatna e-mailova adresa prijemce.", "Chybi predmet e-mailu.",
        "K formulari chybi zaznam, pro ktery se ma vytisknout.", "Neplatne cislo prehledu pro tisk formulare.",
        "Bez cisla prehledu jde formular prilozit jen k dokladu; doklad s timto ID neexistuje.",
        "K tomuto druhu dokladu Tramor tisk do e-mailu nepodporuje.", "Tiskovy formular s timto cislem neexistuje.",
        "V Tramoru neni nastaveny vystupni format tisku pro automatizaci (Konfigurace)."},
       {{"E-mail zarazen do fronty k odeslani na ", "."},
        {"E-mail s formularem ", "", " k dokladu ", "", " k zaznamu ", " zarazen do fronty k odeslani na ", "."}}},
      {"GenerateInvoiceFromOrder, block 13",
       block(13, 2),
       {"Dosla objednavka s timto ID neexistuje.", "Objednavka je stornovana - fakturu z ni generovat nejde.",
        "V Tramoru neni profil generovani navazneho dokladu pro vydanou fakturu. Je potreba ho zalozit v Doslych "
        "objednavkach.",
        "V Tramoru je vic profilu generovani faktury - je potreba vybrat jeden.",
        "Profil generovani neexistuje nebo negeneruje vydanou fakturu.", "Generovani z teto objednavky uz prave bezi.",
        "%s",
        "Na objednavce neni nic k fakturaci (vse uz je vyfakturovane nebo nesplnuje podminky profilu).",
        "Tramor nevratil cislo vygenerovane faktury.", "%s"},
       {{"Vygenerovana faktura ", "Vygenerovany faktury ", "."}}},
      {"GenerateOrdersBelowMinimum, block 13",
       block(13, 4),
       {"Rada vydanych objednavek neexistuje.", "Objednavky pro tento sklad se uz prave zakladaji.",
        "Na skladu neni zadne zbozi pod minimem s dodavatelem, ktere by slo objednat.", "Tramor objednavky nezalozil.",
        "Tramor nevratil cisla zalozenych objednavek.", "%s"},
       {{"Zalozeno objednavek: ", " (", ")", "; ", " polozek bez dodavatele preskoceno", "", "."}}},
  };
  // Both lists compare whole, so a message that is added, dropped or moved fails the case.
  for (const Case& c : cases) {
    EXPECT_EQ(refusals_of(c.name, c.batch), c.refusals) << c.name;
    EXPECT_EQ(literals_of(c.batch, "SET @Poznamka = LEFT(", ", 255);"), c.reports) << c.name;
  }
  // The invoice generation's own failure text, both forms.
  for (const std::string& b : {final_form("epx_Lumra_UseCase_GenerateInvoiceFromOrder"), block(13, 2)}) {
    // @Chyba's failure text has its own 2047 limit, checked in the final form and in block 13's
    // form.
    EXPECT_EQ(literals_of(b, "SET @Chyba = LEFT(N'Tramor", ", 2047);"),
              (std::vector<Texts>{{"Tramor fakturu nevygeneroval", "", "", ": ", "."}}));
  }
}

// The e-mail procedure with a form writes two rows in one transaction. Both
// must come from values read and checked before it: a second read of the
// ERP's settings inside the transaction could find no row (the message is
// committed without its attachment and success reported) or another row
// than the one checked (TOP (1) without ORDER BY).
TEST_F(EmbeddedScripts, TheEMailProcedureWritesOnlyWhatItCheckedBefore) {
  // The exact header with CR LF, so a longer procedure name sharing the prefix does not match.
  const std::string head = "CREATE OR ALTER PROCEDURE dbo.epx_Lumra_UseCase_SendEmail\r\n";
  std::vector<std::pair<std::string, std::string>> forms;
  for (const std::string& b : raw)
    if (b.starts_with(head)) forms.emplace_back("install", b);
  std::string last_migration;
  // Migration batches keep their comment lines, so the header is searched for anywhere in the
  // batch, and the last block that holds it wins.
  for (const Migrace& m : migrations)
    for (const std::string& b : m.batches)
      if (b.find(head) != std::string::npos) last_migration = "migration " + std::to_string(m.version) + ": " + b;
  // Added even when empty, so a missing migration form fails the checks below instead of being
  // skipped.
  forms.emplace_back("last migration form", last_migration);
  ASSERT_EQ(forms.size(), 2u);

  for (const auto& [name, b] : forms) {
    const std::size_t begin = b.find("BEGIN TRANSACTION;");
    const std::size_t commit = b.find("COMMIT TRANSACTION;");
    ASSERT_NE(begin, std::string::npos) << name;
    ASSERT_NE(commit, std::string::npos) << name;
    // The text from BEGIN TRANSACTION up to COMMIT. Its two INSERTs must take their values from
    // VALUES lists, and it must read no table through SELECT or FROM.
    const std::string_view transaction = std::string_view(b).substr(begin, commit - begin);
    EXPECT_EQ(count_of(transaction, "INSERT INTO "), 2u) << name;
    EXPECT_EQ(count_of(transaction, "VALUES ("), 2u) << name;
    EXPECT_EQ(transaction.find("SELECT"), std::string_view::npos) << name << ":\n" << transaction;
    EXPECT_EQ(transaction.find("FROM"), std::string_view::npos) << name << ":\n" << transaction;

    // The settings are read once, before the transaction, and a missing row
    // is refused like a row without an output format.
    EXPECT_EQ(count_of(b, "TabHGlob"), 1u) << name;
    // The only read of the settings must end in "FROM dbo.TabHGlob;" and come before the
    // transaction.
    const std::size_t read = b.find("FROM dbo.TabHGlob;");
    ASSERT_NE(read, std::string::npos) << name;
    EXPECT_LT(read, begin) << name;
    // The SELECT TOP (1) that ends at this FROM. It must set @NastaveniNalezeno and each listed
    // column.
    const std::size_t statement = b.rfind("SELECT TOP (1) ", read);
    ASSERT_NE(statement, std::string::npos) << name;
    const std::string_view select = std::string_view(b).substr(statement, read - statement);
    for (std::string_view column : {"@NastaveniNalezeno = 1", "= IDAutTypDoSouboru", "= AutUlozitDoDB",
                                    "= AutZahrnoutDoVseobDok", "= AutDoSouboruCesta", "= AutVytvorAdresar",
                                    "= AutIDDokumStrom"}) {
      EXPECT_NE(select.find(column), std::string_view::npos) << name << ": " << column;
    }
    // after[0] is the FROM line, after[1] the check, after[3] the refusal and after[4] RETURN;
    // after[2] is not checked.
    const auto after = lines_of(std::string_view(b).substr(read));
    ASSERT_GE(after.size(), 5u) << name;
    EXPECT_EQ(trim_ws(after[1]), "IF @NastaveniNalezeno = 0 OR @VystupniFormat IS NULL") << name;
    EXPECT_EQ(trim_ws(after[3]),
              "RAISERROR (N'V Tramoru není nastavený výstupní formát tisku pro automatizaci (Konfigurace).', 16, 1);")
        << name;
    EXPECT_EQ(trim_ws(after[4]), "RETURN;") << name;
  }
}

// The install script and the last migration block that defines an object
// carry the same definition (the migration keeps its comment lines).
TEST_F(EmbeddedScripts, InstallAndMigrationsAgreeOnTheFinalDefinitions) {
  // Returns the name after "dbo." up to the end of its line, trying procedures before views. The
  // result is empty when the batch defines neither.
  auto object_of = [](const std::string& batch) -> std::string {
    for (std::string_view head : {"CREATE OR ALTER PROCEDURE dbo.", "CREATE OR ALTER VIEW dbo."}) {
      const std::size_t at = batch.find(head);
      if (at != std::string::npos) {
        const std::size_t from = at + head.size();
        return batch.substr(from, batch.find_first_of("\r\n", from) - from);
      }
    }
    return {};
  };
  // Kept in first-seen order. A later block defining the same object replaces the stored text, so
  // the last definition wins.
  std::vector<std::pair<std::string, std::string>> latest;  // object → batch without comment lines
  for (const Migrace& m : migrations) {
    for (const std::string& b : m.batches) {
      const std::string name = object_of(b);
      if (name.empty()) continue;
      // The install splitter drops the batch's comment lines and rejoins it with CR LF, which
      // matches the install form. at(0) takes the first piece.
      std::string stripped = split_install_script(b).at(0);
      auto it = std::find_if(latest.begin(), latest.end(), [&](const auto& e) { return e.first == name; });
      if (it == latest.end()) latest.emplace_back(name, stripped);
      else it->second = stripped;
    }
  }
  std::size_t compared = 0;
  for (const std::string& b : raw) {
    const std::string name = object_of(b);
    auto it = std::find_if(latest.begin(), latest.end(), [&](const auto& e) { return e.first == name; });
    // Install batches that define no object, or an object no migration defines, are not compared.
    if (name.empty() || it == latest.end()) continue;
    EXPECT_EQ(b, it->second) << name;
    ++compared;
  }
  // ClaimContext, both views, and the eight use cases.
  EXPECT_EQ(compared, 11u);
}

}  // namespace
}  // namespace lumra
