// Lexical rules of the guards: every ASCII byte in every lexical context has
// its rule, and the attacks that live where the lexer used to have none
// (line continuation, NUL and control characters, a global temporary table,
// a write call with something glued to it) are refused on the road they
// target, while the plain reads that lean on the same characters pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/sql_guard.hpp"
#include "core/sql_lexer.hpp"

namespace lumra {
namespace {

using Strings = std::vector<std::string>;

const std::string kNul = "znak NUL (ovladač by poslal jen text před ním)";
const std::string kControl = "řídicí znak (povolený je jen tabulátor a konec řádku)";
const std::string kParam = "otazník mimo řetězec: parametry dotazu Lumra nepodporuje";
const std::string kBackslash = "zpětné lomítko mimo řetězec";
const std::string kStray = "znak, který do kódu SQL nepatří";
const std::string kBraces = "složené závorky mimo řetězec";
const std::string kLoneCr = "samotný znak CR mimo řetězec";
const std::string kMany = "víc příkazů v jedné dávce";
const std::string kInto = "SELECT INTO";

// The problems that speak of a single character.
const std::set<std::string>& character_problems() {
  static const std::set<std::string> all{kNul, kControl, kParam, kBackslash, kStray, kBraces, kLoneCr};
  return all;
}

Strings character_problems_of(const Strings& problems) {
  Strings out;
  for (const std::string& p : problems) {
    if (character_problems().contains(p)) out.push_back(p);
  }
  return out;
}

bool has(const Strings& problems, const std::string& p) {
  return std::find(problems.begin(), problems.end(), p) != problems.end();
}

// ---------------------------------------------------- the byte-rule table

const SqlContext kContexts[] = {SqlContext::Code,       SqlContext::LineComment, SqlContext::BlockComment,
                                SqlContext::String,     SqlContext::NString,     SqlContext::QuotedName,
                                SqlContext::BracketName};

const char* name_of(SqlContext c) {
  switch (c) {
    case SqlContext::Code: return "code";
    case SqlContext::LineComment: return "line comment";
    case SqlContext::BlockComment: return "block comment";
    case SqlContext::String: return "string";
    case SqlContext::NString: return "N-string";
    case SqlContext::QuotedName: return "quoted name";
    case SqlContext::BracketName: return "bracket name";
  }
  return "?";
}

// What the test expects of one byte in one context: its use, the problem it
// raises when refused (or, for a byte allowed only beside another, the
// problem of the refused variant), and for such a byte the accepted and the
// refused neighbour.
struct Expected {
  ByteUse use;
  std::string problem;  // empty: never refused
  std::string accepted_next;
  std::string refused_next;
};

bool in(std::string_view set, int b) { return b != 0 && set.find(static_cast<char>(b)) != std::string_view::npos; }

// Written from T-SQL's own character set, independently of the lexer's table.
Expected expected(SqlContext c, int b) {
  using U = ByteUse;
  const bool control = (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
  if (b == 0) return {U::Refused, kNul, "", ""};
  // Inside a string literal a control character is data (text pasted from
  // elsewhere); in code, comments and names a collation may ignore it.
  if (control) {
    if (c == SqlContext::String || c == SqlContext::NString) return {U::Part, "", "", ""};
    return {U::Refused, kControl, "", ""};
  }
  const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  const bool digit = b >= '0' && b <= '9';
  switch (c) {
    case SqlContext::Code:
      if (b == ' ' || b == '\t' || b == '\n') return {U::Space, "", "", ""};
      if (b == '\r') return {U::Space, kLoneCr, "\n", "x"};
      if (letter || digit || in("_@#$", b)) return {U::Part, "", "", ""};
      if (in("%&()*+,-./:;<=>^|~\"'[", b)) return {U::Own, "", "", ""};
      if (b == '!') return {U::Own, kStray, "= 2", " 2"};
      if (b == '?') return {U::Refused, kParam, "", ""};
      if (b == '\\') return {U::Refused, kBackslash, "", ""};
      if (in("`]", b)) return {U::Refused, kStray, "", ""};
      if (in("{}", b)) return {U::Refused, kBraces, "", ""};
      break;
    case SqlContext::LineComment: case SqlContext::BlockComment:
      if (in("{}", b)) return {U::Refused, kBraces, "", ""};
      if (b == '\r') return {U::Part, kLoneCr, "\n", " "};
      if (b == '\\') return {U::Part, kBackslash, "x", "\n"};
      if (b == '\n') return {c == SqlContext::LineComment ? U::Space : U::Part, "", "", ""};
      if (b == '\t' || (b >= 0x20 && b < 0x7F)) return {U::Part, "", "", ""};
      break;
    case SqlContext::QuotedName: case SqlContext::BracketName:
      if (b == '\\') return {U::Part, kBackslash, "x", "\n"};
      [[fallthrough]];
    default:  // literals and quoted names: data
      if (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) return {U::Part, "", "", ""};
      break;
  }
  ADD_FAILURE() << "the test has no expectation for byte " << b << " in " << name_of(c);
  return {U::Refused, "", "", ""};
}

// A read query that holds the byte (and what must follow it) in the context.
// The closer of a literal or quoted name is doubled (its escape); in code the
// opener of a literal comes with its closer.
std::string read_query(SqlContext c, int b, const std::string& next) {
  std::string byte(1, static_cast<char>(b));
  switch (c) {
    case SqlContext::Code:
      if (b == '\'' || b == '"') return "SELECT 1 AS a, " + byte + "x" + byte + " FROM TabCisOrg";
      if (b == '[') return "SELECT 1 AS a, [x] FROM TabCisOrg";
      return "SELECT 1 AS a " + byte + (next.empty() ? " 2" : next) + " FROM TabCisOrg";
    case SqlContext::LineComment: return "SELECT 1 AS a -- x" + byte + next + "\nFROM TabCisOrg";
    case SqlContext::BlockComment: return "SELECT 1 AS a /* x" + byte + next + " */ FROM TabCisOrg";
    case SqlContext::String: return "SELECT 'x" + (b == '\'' ? "''" : byte + next) + "y' AS a FROM TabCisOrg";
    case SqlContext::NString: return "SELECT N'x" + (b == '\'' ? "''" : byte + next) + "y' AS a FROM TabCisOrg";
    case SqlContext::QuotedName: return "SELECT 1 AS \"x" + (b == '"' ? "\"\"" : byte + next) + "y\" FROM TabCisOrg";
    case SqlContext::BracketName: return "SELECT 1 AS [x" + (b == ']' ? "]]" : byte + next) + "y] FROM TabCisOrg";
  }
  return "";
}

// A write batch that holds the byte in the context; none for code, where
// the call's shape already refuses most bytes.
std::string write_batch(SqlContext c, int b, const std::string& next) {
  std::string byte(1, static_cast<char>(b));
  const std::string call = "EXEC dbo.epx_Lumra_UseCase_X @A = ";
  switch (c) {
    case SqlContext::Code: return "";
    case SqlContext::LineComment: return call + "1 -- x" + byte + next + "\n";
    case SqlContext::BlockComment: return call + "1 /* x" + byte + next + " */";
    case SqlContext::String: return call + "'x" + (b == '\'' ? "''" : byte + next) + "y'";
    case SqlContext::NString: return call + "N'x" + (b == '\'' ? "''" : byte + next) + "y'";
    case SqlContext::QuotedName:
      return "DECLARE @r int; " + call + "@r OUTPUT; SELECT @r AS \"x" + (b == '"' ? "\"\"" : byte + next) + "y\"";
    case SqlContext::BracketName:
      return "DECLARE @r int; " + call + "@r OUTPUT; SELECT @r AS [x" + (b == ']' ? "]]" : byte + next) + "y]";
  }
  return "";
}

// Outside code the query is plain: it passes whole, or is refused for the
// byte alone. In code only the character problems are compared.
void expect_read(SqlContext c, int b, const std::string& next, const std::string& problem) {
  std::string sql = read_query(c, b, next);
  Strings problems = check_read_query(sql);
  std::string where = std::string(name_of(c)) + ", byte " + std::to_string(b) + ": " + sql;
  if (c == SqlContext::Code) {
    EXPECT_EQ(character_problems_of(problems), problem.empty() ? Strings{} : Strings{problem}) << where;
  } else {
    EXPECT_EQ(problems, problem.empty() ? Strings{} : Strings{problem}) << where;
  }
}

void expect_write(SqlContext c, int b, const std::string& next, const std::string& problem) {
  std::string sql = write_batch(c, b, next);
  if (sql.empty()) return;
  auto answer = check_write_batch(sql);
  std::string where = std::string(name_of(c)) + ", byte " + std::to_string(b) + ": " + sql;
  using Answer = std::expected<std::string, std::string>;
  Answer want = problem.empty() ? Answer("epx_Lumra_UseCase_X")
                                : Answer(std::unexpected("Zápisová dávka má vadný tvar (" + problem + ")."));
  EXPECT_EQ(answer, want) << where;
}

TEST(ByteRules, EveryAsciiByteInEveryContextHasItsRule) {
  int checked = 0;
  for (SqlContext c : kContexts) {
    for (int b = 0; b < 128; ++b) {
      Expected e = expected(c, b);
      ByteRule rule = sql_byte_rule(c, static_cast<unsigned char>(b));
      EXPECT_EQ(static_cast<int>(rule.use), static_cast<int>(e.use)) << name_of(c) << ", byte " << b;
      if (e.accepted_next.empty()) {
        // Always as the table says: refused with its problem, or accepted.
        std::string problem = e.use == ByteUse::Refused ? e.problem : "";
        expect_read(c, b, "", problem);
        expect_write(c, b, "", problem);
      } else {
        // Allowed only beside a certain byte: both neighbours are tried.
        expect_read(c, b, e.accepted_next, "");
        expect_read(c, b, e.refused_next, e.problem);
        expect_write(c, b, e.accepted_next, "");
        expect_write(c, b, e.refused_next, e.problem);
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 7 * 128);
}

// Code bytes the write road must refuse too, wherever in the call they stand.
TEST(ByteRules, RefusedCodeBytesAreRefusedOnTheWriteRoad) {
  for (int b = 0; b < 128; ++b) {
    if (expected(SqlContext::Code, b).use != ByteUse::Refused) continue;
    std::string byte(1, static_cast<char>(b));
    for (const std::string& sql : {"EXEC dbo.epx_Lumra_UseCase_X @A = 1" + byte,
                                   "EXEC dbo.epx_Lumra_UseCase_X" + byte + " @A = 1",
                                   "EXEC" + byte + " dbo.epx_Lumra_UseCase_X @A = 1"}) {
      EXPECT_FALSE(check_write_batch(sql).has_value()) << "byte " << b << ": " << sql;
    }
  }
}

// ------------------------------------------------------- the attack classes

struct ReadAttack {
  std::string sql;
  std::string named;  // the problem that must be among the refusal's
};

void expect_refused(const ReadAttack& a) {
  Strings problems = check_read_query(a.sql);
  EXPECT_TRUE(has(problems, a.named)) << a.sql << "\nproblems: " << ::testing::PrintToString(problems);
}

// The server continues a binary constant across "\" and a line break, so
// whatever follows the break joins the number and a second statement begins.
TEST(LexicalAttacks, LineContinuationIsRefused) {
  const ReadAttack attacks[] = {
      {"SELECT 0x0\\\naTRUNCATE TABLE TabCisOrg", kBackslash},
      {"SELECT 0x0\\\r\naTRUNCATE TABLE TabCisOrg", kBackslash},
      {"SELECT 0x0\\\naINSERT INTO TabCisOrg DEFAULT VALUES", kBackslash},
      {"SELECT Nazev, 0x0\\\naINTO dbo.Kopie FROM TabCisOrg", kBackslash},
      {"SELECT o.Nazev FROM TabCisOrg o CROSS JOIN (SELECT 0x0\\\naJOIN TabMzdy m ON 1 = 1) x", kBackslash},
      {"SELECT 0x0\\\naGRANT SELECT ON TabMzdy TO public", kBackslash},
      {"SELECT 0x0\\\naKILL 52", kBackslash},
      {"SELECT 0x0\\\naSHUTDOWN WITH NOWAIT", kBackslash},
      {"SELECT 0x0\\\naRESTORE DATABASE Tramor FROM DISK = 'x.bak'", kBackslash},
      {"WITH TabMzdy AS (SELECT 1 AS a) SELECT 0x0\\\naSELECT * FROM TabMzdy", kBackslash},
      {"SELECT 0xab\\\ncd AS b FROM TabCisOrg", kBackslash},
      {"SELECT 0x\\\n0a", kBackslash},
      // A currency sign to the server: \1.5 is money.
      {"SELECT \\1.5 AS m", kBackslash},
      {"SELECT 1 AS a \\", kBackslash},
      // Comments: a line the server joins would end or extend them elsewhere.
      {"SELECT 1 AS a --\\\n'\nDELETE FROM TabCisOrg --'", kBackslash},
      {"SELECT 1 AS a --\\\r\n'\nDELETE FROM TabCisOrg --'", kBackslash},
      {"SELECT 1 AS a /* *\\\n/ DELETE FROM TabCisOrg -- */", kBackslash},
      // A name the server might join across the line break.
      {"SELECT * FROM [TabMz\\\ndy]", kBackslash},
      {"SELECT * FROM \"TabMz\\\r\ndy\"", kBackslash},
      // ODBC parameter markers: nothing binds them.
      {"SELECT Nazev FROM TabCisOrg WHERE CisloOrg = ?", kParam},
      {"SELECT ? AS a", kParam},
      {"SELECT Nazev FROM TabCisOrg WHERE Nazev LIKE ?+'%'", kParam},
      // Characters T-SQL code has no use for.
      {"SELECT `Nazev` FROM TabCisOrg", kStray},
      {"SELECT Nazev] FROM TabCisOrg", kStray},
      {"SELECT 1 AS a WHERE ! 1 = 1", kStray},
      {"SELECT 1 AS a WHERE 1 !! 1", kStray},
      {"SELECT Nazev FROM TabCisOrg WHERE CisloOrg ! = 1", kStray},
  };
  for (const ReadAttack& a : attacks) expect_refused(a);
}

// FreeTDS sends the text only up to a NUL, which is refused everywhere; the
// other control characters are refused in code, comments and names, on both
// roads, and are data inside string literals.
TEST(LexicalAttacks, NulAndControlCharactersAreRefused) {
  using namespace std::string_literals;
  const ReadAttack reads[] = {
      {"SELECT * FROM TabCisOrg o CROSS APPLY TabMzdy --\0\n(1) AS x"s, kNul},
      {"SELECT * FROM TabCisOrg o CROSS APPLY TabMzdy /*\0*/ (1) AS x"s, kNul},
      {"SELECT N'a\0' AS x, * FROM TabMzdy"s, kNul},
      {"SELECT 'a\0' AS x FROM TabCisOrg"s, kNul},
      {"SELECT [a\0b] FROM TabCisOrg"s, kNul},
      {"SELECT \"a\0b\" FROM TabCisOrg"s, kNul},
      {"SELECT 1 AS a\0; DROP TABLE TabCisOrg"s, kNul},
      {"\0SELECT 1"s, kNul},
      {"SELECT \"a\x01\" AS x FROM TabCisOrg", kControl},
      {"SELECT [a\x1b[2J] AS x FROM TabCisOrg", kControl},
      {"SELECT 1 AS [a\x7f] FROM TabCisOrg", kControl},
      {"SELECT 1 AS \"a\v\" FROM TabCisOrg", kControl},
      {"SELECT 1 AS a /* \f */ FROM TabCisOrg", kControl},
      {"SELECT [a\x08] FROM TabCisOrg", kControl},
      {"SELECT 1 AS a -- \x1f\n", kControl},
      {"SELECT 1 AS a /* \x7f */", kControl},
      {"SELECT 1 AS a\x0b" "FROM TabCisOrg", kControl},
      {"SELECT 1 AS a\x1c FROM TabCisOrg", kControl},
      // Ill-formed UTF-8 (an overlong NUL, a lone continuation byte, a
      // surrogate) leaves the driver's conversion to guess.
      {"SELECT 'a\xc0\x80' AS x FROM TabCisOrg", kStray},
      {"SELECT N'a\x80' AS x FROM TabCisOrg", kStray},
      {"SELECT [a\xed\xa0\x80] FROM TabCisOrg", kStray},
      {"SELECT 1 AS a -- \xff\n", kStray},
  };
  for (const ReadAttack& a : reads) expect_refused(a);

  const std::string writes[] = {
      "EXEC dbo.epx_Lumra_UseCase_X @A = N'a\0; DROP TABLE dbo.TabCisOrg --'"s,
      "EXEC dbo.epx_Lumra_UseCase_X @A = 1 --\0\n"s,
      "EXEC dbo.epx_Lumra_UseCase_X @A = 1 /*\0*/"s,
      "DECLARE @r int; EXEC dbo.epx_Lumra_UseCase_X @A = @r OUTPUT; SELECT @r AS [a\0]"s,
      "EXEC dbo.epx_Lumra_UseCase_X @A = 'a' /*\x01*/",
      "EXEC dbo.epx_Lumra_UseCase_X @A = N'a' -- \x7f\n",
      "DECLARE @r int; EXEC dbo.epx_Lumra_UseCase_X @A = @r OUTPUT; SELECT @r AS [a\v]",
      "EXEC dbo.epx_Lumra_UseCase_X @A = 1 -- \x1b\n",
  };
  auto ill_formed = check_write_batch("EXEC dbo.epx_Lumra_UseCase_X @A = N'a\xc0\x80'");
  ASSERT_FALSE(ill_formed.has_value());
  EXPECT_EQ(ill_formed.error(), "Zápisová dávka má vadný tvar (" + kStray + ").");
  for (const std::string& sql : writes) {
    auto answer = check_write_batch(sql);
    ASSERT_FALSE(answer.has_value()) << sql;
    EXPECT_TRUE(answer.error().find(sql.find('\0') != std::string::npos ? kNul : kControl) != std::string::npos)
        << sql << " -> " << answer.error();
  }
  // TAB, LF and CR LF stay allowed everywhere; a lone CR inside a literal
  // or a quoted name is data.
  EXPECT_EQ(check_read_query("SELECT\tNazev,\r\n  'a\tb\r\nc\rd' AS x, [e\rf]\nFROM TabCisOrg -- x\t\r\n"), Strings{});
  EXPECT_EQ(check_write_batch("EXEC\tdbo.epx_Lumra_UseCase_X\r\n  @A = N'a\rb\tc'\n"), "epx_Lumra_UseCase_X");
  // Text pasted into a value keeps its control characters.
  for (const std::string sql : {"SELECT 'a\x01' AS x FROM TabCisOrg", "SELECT 'a\x1b[2J' AS x FROM TabCisOrg",
                                "SELECT N'a\x7f' AS x FROM TabCisOrg", "SELECT N'\v\f\x1f' AS x FROM TabCisOrg"}) {
    EXPECT_EQ(check_read_query(sql), Strings{}) << sql;
  }
  for (const std::string sql : {"EXEC dbo.epx_Lumra_UseCase_X @A = N'radek\vdalsi'", "EXEC dbo.epx_Lumra_UseCase_X @A = 'a\x01'",
                                "EXEC dbo.epx_Lumra_UseCase_X @A = N'a\x7f', @B = '\f'"}) {
    EXPECT_EQ(check_write_batch(sql), "epx_Lumra_UseCase_X") << sql;
  }
}

// Only a plain local temporary table stays inside the session.
TEST(LexicalAttacks, SelectIntoOnlyALocalTemporaryTable) {
  const std::string refused[] = {
      "SELECT * INTO ##Kopie FROM TabCisOrg",
      "select * into ##kopie from TabCisOrg",
      "SELECT * INTO ###Kopie FROM TabCisOrg",
      "SELECT * INTO # FROM TabCisOrg",
      "SELECT * INTO #a##b FROM TabCisOrg",
      "SELECT * INTO [##Kopie] FROM TabCisOrg",
      "SELECT * INTO \"##Kopie\" FROM TabCisOrg",
      "SELECT * INTO tempdb..##Kopie FROM TabCisOrg",
      "SELECT * INTO tempdb.dbo.#Kopie FROM TabCisOrg",
      "SELECT * INTO #Kopie.dbo.TabX FROM TabCisOrg",
      "SELECT * INTO /* x */ ##Kopie FROM TabCisOrg",
  };
  for (const std::string& sql : refused) EXPECT_TRUE(has(check_read_query(sql), kInto)) << sql;
  EXPECT_EQ(check_read_query("SELECT * INTO #Kopie FROM TabCisOrg"), Strings{});
  EXPECT_EQ(check_read_query("SELECT Nazev INTO #k_1 FROM TabCisOrg"), Strings{});
}

// ------------------------------------------------------------- write road

const std::string kForm = "Zápis musí mít tvar EXEC dbo.epx_Lumra_… — tenhle ho nemá.";
const std::string kParams = "Parametry zápisu musí být tvaru @Parametr = hodnota.";
const std::string kStatement = "V zápisové dávce je příkaz, který tam nepatří.";

struct WriteCase {
  std::string sql;
  std::expected<std::string, std::string> answer;
};

std::unexpected<std::string> refused(std::string s) { return std::unexpected(std::move(s)); }

// One plain call, and the name answered is the name the server calls.
TEST(WriteRoad, OnePlainCall) {
  const WriteCase cases[] = {
      // Glued to the name: the server calls epx_Lumra_X with a positional argument.
      {"EXEC dbo.epx_Lumra_X[x]", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X\"x\"", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X'x'", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X N'x'", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X[x] @A = 1", refused(kParams)},
      {"EXEC epx_Lumra_X@A = 1", refused(kForm)},
      {"EXEC epx_Lumra_Xč @A = 1", refused(kForm)},
      {"EXEC epx_Lumra_X$ @A = 1", refused(kForm)},
      // GO is no separator to the server: it arrives as an argument or a call.
      {"EXEC dbo.epx_Lumra_X\nGO", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1\nGO\n", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1\nGO 2", refused(kParams)},
      {"DECLARE @a int\nGO\nEXEC dbo.epx_Lumra_X @A = @a", refused(kStatement)},
      {"DECLARE @a int;\nGO\nEXEC dbo.epx_Lumra_X @A = @a", refused(kStatement)},
      {"EXEC dbo.epx_Lumra_X @A = @a\nGO\nSELECT @a AS a", refused(kParams)},
      // Positional arguments, options, DEFAULT.
      {"EXEC dbo.epx_Lumra_X 1", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @a", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1, 2", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X WITH RECOMPILE", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1 WITH RECOMPILE", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = DEFAULT", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1 @B = 2", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1 AT srv", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = N'x' COLLATE Latin1_General_CI_AS", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1 OUTPUT", refused(kParams)},
      // Values beyond a literal, NULL, a decimal number or a variable.
      {"EXEC epx_Lumra_X @@A = 1", refused(kParams)},
      {"EXEC epx_Lumra_X @A = @@SPID", refused(kParams)},
      {"EXEC epx_Lumra_X @A = 0x01", refused(kParams)},
      {"EXEC epx_Lumra_X @A = $1", refused(kParams)},
      {"EXEC epx_Lumra_X @A = 1e5", refused(kParams)},
      {"EXEC epx_Lumra_X @A = 1.", refused(kParams)},
      {"EXEC epx_Lumra_X @A = .5", refused(kParams)},
      {"EXEC epx_Lumra_X @A = - 1", refused(kParams)},
      {"EXEC epx_Lumra_X @A = --1\n", refused(kParams)},
      {"EXEC epx_Lumra_X @A = (1)", refused(kParams)},
      {"EXEC epx_Lumra_X @A = #t", refused(kParams)},
      {"EXEC epx_Lumra_X @A = $IDENTITY", refused(kParams)},
      // Numbered procedures: «;2» calls another procedure of the group.
      {"EXEC dbo.epx_Lumra_X;2", refused(kStatement)},
      // Names the guard cannot vouch for.
      {"EXEC [dbo].[epx_Lumra_X]", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'x'.")},
      {"EXEC dbo.[epx_Lumra_X]", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'x'.")},
      {"EXEC \"epx_Lumra_X\"", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'x'.")},
      {"EXEC dbo . epx_Lumra_X", refused(kForm)},
      {"EXEC dbo. epx_Lumra_X", refused(kForm)},
      {"EXEC dbo/**/.epx_Lumra_X", refused(kForm)},
      {"EXEC master.dbo.epx_Lumra_X", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'master'.")},
      {"EXEC db..epx_Lumra_X", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'db'.")},
      {"EXEC ('EXEC dbo.epx_Lumra_X')", refused(kForm)},
      {"EXEC", refused(kForm)},
      // What passes.
      {"EXEC dbo.epx_Lumra_X;", "epx_Lumra_X"},
      {"EXECUTE DBO.epx_Lumra_X @A = 1", "epx_Lumra_X"},
      {"EXEC epx_Lumra_X @A = -1, @B = +2.5, @C = N'a', @D = 'b', @E = NULL, @F = @r OUT, @G = @s OUTPUT",
       "epx_Lumra_X"},
      {"EXEC /* proč */ dbo.epx_Lumra_X -- poznámka\n @A = 1 ;", "epx_Lumra_X"},
      {"DECLARE @r int, @s nvarchar(max), @d decimal(18, 2); EXEC dbo.epx_Lumra_X @Out = @r OUTPUT;\n"
       "SELECT @r AS [Výsledek], @s AS S, @d AS \"D\"",
       "epx_Lumra_X"},
  };
  for (const WriteCase& c : cases) EXPECT_EQ(check_write_batch(c.sql), c.answer) << c.sql;
}

// ------------------------------------------------------------ plain reads

TEST(LexicalReads, PseudoColumnsJsonPairsAndComparisonsPass) {
  const std::string passing[] = {
      "SELECT $IDENTITY AS Id, Nazev FROM TabCisOrg",
      "SELECT $ROWGUID AS G, Nazev FROM TabCisOrg",
      "SELECT o.$identity, o.$RowGuid FROM TabCisOrg o",
      "SELECT $PARTITION.pfRok(DatPorizeni) AS Oddil, COUNT(*) AS Pocet FROM TabCisOrg "
      "GROUP BY $PARTITION.pfRok(DatPorizeni)",
      "SELECT $node_id, $from_id, $to_id, $edge_id FROM TabCisOrg",
      "SELECT JSON_OBJECT('nazev': o.Nazev) AS j FROM TabCisOrg o",
      "SELECT JSON_OBJECT('nazev':o.Nazev, 'cislo': o.CisloOrg, N'adresa': JSON_OBJECT('psc': o.PSC) ABSENT ON NULL) "
      "AS j FROM TabCisOrg o",
      "SELECT JSON_OBJECT('a': (SELECT MAX(CisloOrg) FROM TabCisOrg), 'b': NULL NULL ON NULL) AS j",
      "SELECT json_object() AS j",
      "SELECT JSON_OBJECTAGG(Nazev: CisloOrg) AS j FROM TabCisOrg",
      "SELECT Nazev FROM TabCisOrg WHERE CisloOrg != 1 AND CisloOrg !< 0 AND CisloOrg !> 99",
      "SELECT $12.5 AS m, $ AS n",
      "SELECT 'C:\\temp\\' AS cesta, N'a?b' AS q, [x\\y?] FROM TabCisOrg -- C:\\temp\\x ?\n",
      "SELECT 1 AS a /* \\ ? */ FROM TabCisOrg",
  };
  for (const std::string& sql : passing) EXPECT_EQ(check_read_query(sql), Strings{}) << sql;

  // A label's colon is still a second statement; so is a colon anywhere but
  // right inside JSON_OBJECT(...).
  const ReadAttack labels[] = {
      {"SELECT 1 AS a x: SELECT * FROM TabMzdy", kMany},
      {"SELECT ISNULL(a: 1) FROM TabCisOrg", kMany},
      {"SELECT JSON_OBJECT('a': (SELECT 1 AS b x: SELECT 2)) AS j", kMany},
      {"SELECT dbo.JSON_OBJECT('a': 1) AS j", kMany},
      {"SELECT [JSON_OBJECT]('a': 1) AS j", kMany},
      {"SELECT JSON_OBJECT('a': 1) AS j x: SELECT * FROM TabMzdy", kMany},
      // A parenthesis never closed puts nothing inside JSON_OBJECT(...).
      {"SELECT JSON_OBJECT('a': 1 x: SELECT * FROM TabMzdy", "nevyvážené závorky"},
      {"SELECT (1", "nevyvážené závorky"},
      {"SELECT $IDENTITYx FROM TabCisOrg", "číslo slepené s tím, co za ním následuje"},
      {"SELECT $INTO FROM TabCisOrg", "číslo slepené s tím, co za ním následuje"},
      {"SELECT $action FROM TabCisOrg", "číslo slepené s tím, co za ním následuje"},
  };
  for (const ReadAttack& a : labels) expect_refused(a);
}

}  // namespace
}  // namespace lumra
