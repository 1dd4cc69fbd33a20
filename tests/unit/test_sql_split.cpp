/*
 * Checks split_sql and the skip_* helpers from sql_guard by feeding them SQL text and comparing
 * the error, masked text and statement list. Masking, as the cases show, empties string literals
 * to '', turns quoted and bracketed names into x and collapses each comment to one blank.
 * Statements split at semicolons and at a GO line, and empty statements are dropped. An unclosed
 * construct yields only an error message, and each skip helper returns the offset where scanning
 * resumes, or nullopt when its construct never closes.
 */
#include <gtest/gtest.h>

#include "core/sql_guard.hpp"

namespace lumra {
namespace {

using Strings = std::vector<std::string>;

// Expected statements are trimmed and already masked, so "SELECT 'a;b'" expects "SELECT ''".
struct SplitCase {
  std::string sql;
  Strings statements;
};

// GO separates only when it stands alone on an LF-ended line, optionally followed by a blank and a
// count. A CR before the LF keeps it from separating unless a line comment swallows that CR.
TEST(SplitSql, StatementsOfWellFormedTexts) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t\n ;; ; ", {}},
      {"/* only */ -- a comment", {}},
      {"SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1;;", {"SELECT 1"}},
      {"SELECT 'a;b'", {"SELECT ''"}},
      {"SELECT 1 -- x; y", {"SELECT 1"}},
      {"/* a /* b */ c */ SELECT 1", {"SELECT 1"}},
      {"SELECT [a]]b] FROM t", {"SELECT x FROM t"}},
      {"SELECT \"a\"\"b\" FROM t", {"SELECT x FROM t"}},
      {"SELECT 'it''s'", {"SELECT ''"}},
      {"SELECT '' + ''''", {"SELECT '' + ''"}},
      {"SELECT 1\nGO\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\ngo\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\n  Go 5  \nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\n\tGO\t3\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\nGO -- comment\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      // The comment runs to the line feed and takes the CR before it along.
      {"SELECT 1\r\nGO -- comment\r\nSELECT 2", {"SELECT 1", "SELECT 2"}},
      {"SELECT 1\nGO \xd9\xa3\nSELECT 2", {"SELECT 1", "SELECT 2"}},  // Arabic-Indic three is a digit
      {"SELECT 1\nGO", {"SELECT 1"}},
      {"GO\nSELECT 1", {"SELECT 1"}},
      // Not batch separators: CR LF line ends, a count without a blank, other words.
      {"SELECT 1\r\nGO\r\nSELECT 2", {"SELECT 1\r\nGO\r\nSELECT 2"}},
      {"SELECT 1\nGO5\nSELECT 2", {"SELECT 1\nGO5\nSELECT 2"}},
      {"SELECT 1\nGO x\nSELECT 2", {"SELECT 1\nGO x\nSELECT 2"}},
      {"SELECT 1 GO", {"SELECT 1 GO"}},
      {"SELECT 'x\nGO\ny'", {"SELECT ''"}},
      {"SELECT 1 /*\nGO\n*/", {"SELECT 1"}},
      {"SELECT 1 -", {"SELECT 1 -"}},
      {"SELECT 1 /", {"SELECT 1 /"}},
      {"SELECT 1 */", {"SELECT 1 */"}},
  };
  // Streaming c.sql into each expectation puts the failing input into the test report.
  for (const auto& c : cases) {
    SqlSplit s = split_sql(c.sql);
    EXPECT_FALSE(s.error) << c.sql;
    EXPECT_EQ(s.statements, c.statements) << c.sql;
  }
}

TEST(SplitSql, MaskedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 'a;b' AS [x y] -- note", "SELECT '' AS x  "},
      {"N'abc'", "N''"},
      {"a /* long\n comment */ b", "a   b"},
      {"a -- c\nb", "a  \nb"},
      {"a -- c\r\nb", "a  \nb"},
      {"a -- c\r\rb", "a  \r\rb"},
      {"/* c */ -- d", "   "},
      {"\"q\"[b]'c'", "xx''"},
      {"1 - 2 / 3", "1 - 2 / 3"},
      // A comment right after an exponent without digits is still a comment.
      {"SELECT 1e--x\n'a'", "SELECT 1e \n''"},
      {"SELECT .5E--'\n'a'", "SELECT .5E \n''"},
  };
  for (const auto& [sql, masked] : cases) {
    SqlSplit s = split_sql(sql);
    EXPECT_FALSE(s.error) << sql;
    EXPECT_EQ(s.masked, masked) << sql;
  }
}

// SQL Server ends a line comment at a carriage return too, so the text after a
// lone CR is SQL, not comment.
TEST(SplitSql, LineCommentEndsAtCarriageReturn) {
  // The comment stops at the lone CR, so the CR stays and DELETE remains SQL, leaving one
  // statement.
  SqlSplit s = split_sql("SELECT 1 --\rDELETE FROM TabCisOrg");
  ASSERT_FALSE(s.error);
  EXPECT_EQ(s.masked, "SELECT 1  \rDELETE FROM TabCisOrg");
  EXPECT_EQ(s.statements, Strings{"SELECT 1  \rDELETE FROM TabCisOrg"});

  // The first ";" lies inside the comment and is ignored; the ";" after the CR is real and splits.
  s = split_sql("SELECT 1 -- c;\r; SELECT 2");
  EXPECT_EQ(s.statements, (Strings{"SELECT 1", "SELECT 2"}));
}

// The expected message names the first construct left open, not whatever looks unclosed later in
// the text.
TEST(SplitSql, UnclosedConstructs) {
  const std::pair<std::string, std::string> cases[] = {
      {"/* a /* b */ SELECT 1", "neukončený komentář"},
      {"/*/", "neukončený komentář"},
      {"SELECT 1 /*", "neukončený komentář"},
      {"SELECT [a", "neukončený název v závorkách"},
      {"SELECT [a]]", "neukončený název v závorkách"},
      {"SELECT \"a", "neukončený název v závorkách"},
      {"SELECT 'abc", "neukončený řetězec"},
      {"SELECT '''", "neukončený řetězec"},
      {"SELECT 1; SELECT 2; SELECT 'x", "neukončený řetězec"},
      // The first unclosed construct decides; what follows it is literal text.
      {"SELECT '[", "neukončený řetězec"},
      {"SELECT [' ", "neukončený název v závorkách"},
  };
  // On error, split_sql gives back neither masked text nor statements, so callers cannot use
  // partial output.
  for (const auto& [sql, message] : cases) {
    SqlSplit s = split_sql(sql);
    ASSERT_TRUE(s.error) << sql;
    EXPECT_EQ(*s.error, message) << sql;
    EXPECT_TRUE(s.masked.empty()) << sql;
    EXPECT_TRUE(s.statements.empty()) << sql;
  }
}

TEST(SkipRules, AnswerWhereScanningResumes) {
  EXPECT_EQ(skip_line_comment("-- a\nb", 0), 4u);
  EXPECT_EQ(skip_line_comment("-- a\rb", 0), 4u);
  EXPECT_EQ(skip_line_comment("-- a\r\nb", 0), 5u);
  EXPECT_EQ(skip_line_comment("-- a\r", 0), 4u);
  EXPECT_EQ(skip_line_comment("-- a", 0), 4u);
  EXPECT_EQ(skip_block_comment("/**/x", 0), 4u);
  EXPECT_EQ(skip_block_comment("/*/**/*/x", 0), 8u);
  EXPECT_EQ(skip_block_comment("/*/", 0), std::nullopt);
  EXPECT_EQ(skip_string_literal("''x", 0), 2u);
  EXPECT_EQ(skip_string_literal("'it''s'x", 0), 7u);
  EXPECT_EQ(skip_quoted_name("\"a\"\"b\"x", 0), 6u);
  EXPECT_EQ(skip_bracket_name("[a]]b]x", 0), 6u);
  EXPECT_EQ(skip_bracket_name("[a[b]x", 0), 5u);
  EXPECT_EQ(skip_bracket_name("[", 0), std::nullopt);
}

// Nesting depth costs no stack: a deep pile of openers is just text.
TEST(SkipRules, DeepNestingIsLinearAndSafe) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "/*";
  std::string closed = deep;
  for (int i = 0; i < 200000; ++i) closed += "*/";
  EXPECT_EQ(skip_block_comment(closed, 0), closed.size());
  EXPECT_EQ(skip_block_comment(deep, 0), std::nullopt);
  SqlSplit s = split_sql(closed + " SELECT 1");
  EXPECT_EQ(s.statements, Strings{"SELECT 1"});
}

}  // namespace
}  // namespace lumra
