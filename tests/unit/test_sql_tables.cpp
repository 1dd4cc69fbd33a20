#include <gtest/gtest.h>

#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"

namespace lumra {
namespace {

// References written as "schema.name" or "name".
using Refs = std::vector<std::string>;

Refs refs_of(std::string_view sql) {
  Refs out;
  for (const TableRef& r : extract_tables(sql)) out.push_back(r.schema ? *r.schema + "." + r.name : r.name);
  return out;
}

struct TablesCase {
  std::string sql;
  Refs refs;
};

void check_all(const std::vector<TablesCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(refs_of(c.sql), c.refs) << c.sql;
}

TEST(ExtractTables, BasicReferences) {
  check_all({
      {"SELECT * FROM TabA a JOIN dbo.TabB b ON a.ID = b.ID LEFT JOIN TabA x ON 1 = 1", {"TabA", "dbo.TabB"}},
      {"SELECT * FROM srv.db.dbo.TabA", {"dbo.TabA"}},
      {"SELECT * FROM [my db].[dbo].[Tab]]X]", {"dbo.Tab]X"}},
      {"SELECT * FROM \"a\"\"b\"", {"a\"b"}},
      {"SELECT * FROM TabA UNION SELECT * FROM taba", {"TabA"}},
      {"SELECT * FROM dbo.TabA JOIN DBO.taba ON 1 = 1", {"dbo.TabA"}},
      {"SELECT * FROM TabA JOIN dbo.TabA ON 1 = 1", {"TabA", "dbo.TabA"}},
      {"SELECT * FROM (SELECT * FROM TabA) s JOIN TabB ON 1 = 1", {"TabA", "TabB"}},
      {"SELECT * FROM #tmp", {"tmp"}},
      {"SELECT * FROM @tab", {"tab"}},
      {"SELECT 'FROM TabA' AS x FROM TabB -- JOIN TabC", {"TabB"}},
      {"SELECT * FROM TabA CROSS APPLY dbo.fn(1) f", {"TabA", "dbo.fn"}},
      {"SELECT * FROM dbo.fn_rows(1)", {"dbo.fn_rows"}},
      {"SELECT * FROM TabA WHERE x = 'abc", {"TabA"}},
      {"SELECT 1", {}},
      {"", {}},
      {"SELECT * FROM TabA a INNER HASH JOIN TabB b ON 1 = 1 FULL OUTER JOIN TabC c ON 1 = 1", {"TabA", "TabB", "TabC"}},
      {"SELECT * FROM sys.objects JOIN INFORMATION_SCHEMA.COLUMNS c ON 1 = 1", {"sys.objects", "INFORMATION_SCHEMA.COLUMNS"}},
      {"SELECT * FROM dbo . TabA", {"dbo.TabA"}},
      {"SELECT * FROM TabA WITH (NOLOCK, INDEX(ix1, ix2)) WHERE a IN (1, 2)", {"TabA"}},
      {"SELECT * FROM TabA /* , TabB */ JOIN TabC ON 1 = 1", {"TabA", "TabC"}},
  });
}

TEST(ExtractTables, CommonTableExpressions) {
  check_all({
      {"WITH x AS (SELECT * FROM TabA) SELECT * FROM x", {"TabA"}},
      // A column list does not keep the name from being the CTE's.
      {"WITH x (a) AS (SELECT 1) SELECT * FROM x", {}},
      {"WITH tabulka (CisloOrg, Obrat) AS (SELECT 1, 2) SELECT * FROM tabulka t JOIN TabCisOrg o ON 1 = 1",
       {"TabCisOrg"}},
      {"WITH a AS (SELECT 1 v), b AS (SELECT v FROM a JOIN TabB ON 1 = 1) SELECT * FROM b JOIN a ON 1 = 1", {"TabB"}},
      {"WITH r AS (SELECT 1 n UNION ALL SELECT n + 1 FROM r) SELECT * FROM r", {}},
      {";WITH x AS (SELECT 1 a) SELECT * FROM x", {}},
      // Only the exact spelling is the CTE: on a case-sensitive database X is a table.
      {";WITH x AS (SELECT 1 a) SELECT * FROM X", {"X"}},
      {"WITH XMLNAMESPACES ('urn:x' AS ns), c AS (SELECT 1 a) SELECT * FROM c", {}},
      {"WITH c AS (SELECT 1 a) SELECT * FROM c WHERE a IN (SELECT a FROM c) UNION ALL SELECT * FROM c", {}},
  });
}

// A query may reach a table by routes that name it other than right after
// FROM or JOIN; each of these must yield the table.
TEST(ExtractTables, EveryTableAQueryReads) {
  check_all({
      // Comma lists after FROM.
      {"select * from taba, tabb", {"taba", "tabb"}},
      {"SELECT * FROM TabA a, dbo.TabB AS b, [TabC] c WHERE a.x = b.x", {"TabA", "dbo.TabB", "TabC"}},
      {"SELECT * FROM TabA a JOIN TabB b ON a.x = b.x, TabC", {"TabA", "TabB", "TabC"}},
      {"SELECT * FROM TabA a WITH (NOLOCK), TabB", {"TabA", "TabB"}},
      // A hint written as a quoted name still makes the name before it a table.
      {"SELECT * FROM TabA a CROSS APPLY TabSecret ([NOLOCK])", {"TabA", "TabSecret"}},
      {"SELECT * FROM TabA a CROSS APPLY dbo.TabSecret (\"READPAST\") s", {"TabA", "dbo.TabSecret"}},
      {"SELECT * FROM TabA window, TabSecret", {"TabA", "TabSecret"}},
      {"SELECT * FROM TabA [where], TabSecret", {"TabA", "TabSecret"}},
      {"SELECT * FROM TabA FOR SYSTEM_TIME ALL, TabSecret", {"TabA", "TabSecret"}},
      {"SELECT * FROM (SELECT a, b FROM TabA) s, TabB", {"TabA", "TabB"}},
      {"SELECT * FROM (VALUES (1, 2), (3, 4)) v(a, b), TabB", {"TabB"}},
      {"SELECT * FROM TabA t PIVOT (SUM(x) FOR y IN ([p], [q])) p, TabB", {"TabA", "TabB"}},
      // The list ends with the FROM clause.
      {"SELECT a, b FROM TabA WHERE c IN (1, 2) GROUP BY a, b ORDER BY a, b", {"TabA"}},
      {"SELECT a FROM TabA FOR XML PATH('r'), ROOT('x')", {"TabA"}},
      // Parenthesised joins.
      {"SELECT * FROM (TabA a JOIN TabB b ON a.x = b.x)", {"TabA", "TabB"}},
      {"SELECT * FROM ((TabA a JOIN TabB b ON 1 = 1) JOIN (TabC c CROSS JOIN TabD) ON 1 = 1)",
       {"TabA", "TabB", "TabC", "TabD"}},
      {"SELECT * FROM TabA LEFT JOIN (TabB JOIN TabC ON 1 = 1) ON 1 = 1", {"TabA", "TabB", "TabC"}},
      {"SELECT * FROM {oj TabSecret LEFT OUTER JOIN TabA ON 1 = 1}", {"TabSecret", "TabA"}},
      {"SELECT * FROM { OJ [TabSecret] t LEFT JOIN TabA ON 1 = 1 }", {"TabSecret", "TabA"}},
      // Row-set functions over a table.
      {"SELECT * FROM CONTAINSTABLE(TabSecret, *, 'x') k", {"TabSecret"}},
      {"SELECT * FROM TabA JOIN FREETEXTTABLE(dbo.TabSecret, Nazev, 'x') k ON 1 = 1", {"TabA", "dbo.TabSecret"}},
      {"SELECT * FROM CHANGETABLE(CHANGES TabSecret, 0) AS c", {"TabSecret"}},
      {"SELECT * FROM CHANGETABLE(VERSION dbo.TabSecret, (ID), (1)) AS c", {"dbo.TabSecret"}},
      {"SELECT * FROM SEMANTICKEYPHRASETABLE(TabSecret, *) k", {"TabSecret"}},
      {"SELECT * FROM PREDICT(MODEL = @m, DATA = dbo.TabSecret AS d) WITH (s float) p", {"dbo.TabSecret"}},
      {"SELECT * FROM TabA CROSS APPLY TabSecret", {"TabA", "TabSecret"}},
      {"SELECT * FROM TabA CROSS APPLY TabSecret (NOLOCK)", {"TabA", "TabSecret"}},
      {"SELECT * FROM TabA OUTER APPLY dbo.TabSecret (INDEX(ix), NOLOCK) s", {"TabA", "dbo.TabSecret"}},
      {"SELECT * FROM TabA OUTER APPLY (SELECT * FROM TabSecret) s", {"TabA", "TabSecret"}},
      // A quoted word is never FROM or JOIN.
      {"SELECT [from] FROM TabA", {"TabA"}},
      {"SELECT \"join\" TabX, 1 FROM TabA", {"TabA"}},
      // A schema-qualified name is never a CTE name.
      {"WITH x AS (SELECT 1 a) SELECT * FROM dbo.X", {"dbo.X"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM dbo.TabSecret", {"dbo.TabSecret"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM db..TabSecret", {"TabSecret"}},
      // Empty dotted parts.
      {"SELECT * FROM db..TabA", {"TabA"}},
      {"SELECT * FROM srv...TabA", {"TabA"}},
      // Unicode identifiers, width folding, trailing blanks.
      {"SELECT * FROM TabČ", {"TabČ"}},
      {"SELECT * FROM TabČíselník t JOIN dbo.Tabčíselník ON 1 = 1", {"TabČíselník", "dbo.Tabčíselník"}},
      {"SELECT * FROM [TabCisZam ]", {"TabCisZam"}},
      {"SELECT * FROM [dbo ].[TabCisZam   ]", {"dbo.TabCisZam"}},
      {"SELECT * FROM \xef\xbc\xb4\xef\xbd\x81\xef\xbd\x82" "CisZam", {"TabCisZam"}},
      {"SELECT * FROM [\xef\xbc\xb4\xef\xbd\x81\xef\xbd\x82" "CisZam\xe3\x80\x80]", {"TabCisZam"}},
      {"SELECT * FROM Tab$X, Tab#Y, Tab@Z, Tab_1", {"Tab$X", "Tab#Y", "Tab@Z", "Tab_1"}},
      {"SELECT * FROM TabA JOIN TabA ON 1 = 1 JOIN [TabA ] ON 1 = 1", {"TabA"}},
  });
}

// Where the text lexes differently for SQL Server than for a naive reader.
TEST(ExtractTables, LexingAsTheServerDoes) {
  check_all({
      {"SELECT 1 --\rFROM TabCisOrg", {"TabCisOrg"}},
      {"SELECT 1FROM TabSecret", {"TabSecret"}},
      {"SELECT 1.5FROM TabSecret", {"TabSecret"}},
      {"SELECT 1e5FROM TabSecret", {"TabSecret"}},
      {"SELECT 1EFROM TabSecret", {"TabSecret"}},
      {"SELECT 0x1FROM TabSecret", {}},  // the binary 0x1F, then ROM: no FROM for the server either
      {"SELECT [a]FROM[TabSecret]", {"TabSecret"}},
      {"SELECT 1 /* /* nested */ FROM TabA */ FROM TabB", {"TabB"}},
  });
}

// CTE names hide a table only where SQL Server resolves the name to the CTE.
TEST(ExtractTables, CteNamesHideOnlyWithinTheirReach) {
  check_all({
      // A column-list name in a CTE's header is no CTE.
      {"WITH c (a, TabSecret) AS (SELECT 1, 2) SELECT * FROM TabSecret", {"TabSecret"}},
      // A later CTE's name does not reach into an earlier CTE's body.
      {"WITH a AS (SELECT * FROM TabSecret), TabSecret AS (SELECT 1 x) SELECT * FROM a", {"TabSecret"}},
      // WITH elsewhere than at the start defines nothing.
      {"SELECT * FROM TabA WITH (NOLOCK) WHERE 1 = 1, TabSecret AS (SELECT 1) SELECT * FROM TabSecret",
       {"TabA", "TabSecret"}},
      {"SELECT * FROM TabA WINDOW w AS (ORDER BY a), TabSecret AS (ORDER BY b) UNION SELECT * FROM TabSecret",
       {"TabA", "TabSecret"}},
      // A second statement without ";" does not see the CTE.
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM TabSecret SELECT * FROM TabSecret", {"TabSecret"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM TabSecret x (SELECT * FROM TabSecret)", {"TabSecret"}},
      // The table argument of a row-set function names an object, never a CTE.
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM CONTAINSTABLE(TabSecret, *, N'x') c", {"TabSecret"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM FREETEXTTABLE(TabSecret, Pole, N'x') c", {"TabSecret"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM SEMANTICKEYPHRASETABLE(TabSecret, *) c", {"TabSecret"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM CHANGETABLE(CHANGES TabSecret, 0) c", {"TabSecret"}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM CHANGETABLE(VERSION TabSecret, (ID), (1)) c", {"TabSecret"}},
      // Subqueries do.
      {"WITH TabSecret AS (SELECT 1 a) SELECT * FROM TabSecret WHERE a IN (SELECT a FROM TabSecret)", {}},
      {"WITH TabSecret AS (SELECT 1 a) SELECT (SELECT MAX(a) FROM TabSecret), * FROM TabSecret", {}},
  });
}

// A name of up to four parts with empty parts is one reference, judged by
// its last part, whatever comes before it.
TEST(ExtractTables, NamesWithEmptyParts) {
  check_all({
      {"SELECT * FROM ..TabCisZam", {"TabCisZam"}},
      {"SELECT * FROM TabA JOIN .dbo.TabCisZam z ON 1 = 1", {"TabA", "dbo.TabCisZam"}},
      {"SELECT * FROM .s.T", {"s.T"}},
      {"SELECT * FROM a..T", {"T"}},
      {"SELECT * FROM ...T", {"T"}},
      {"SELECT * FROM .[dbo].[TabCisZam]", {"dbo.TabCisZam"}},
      {"SELECT * FROM TabA a JOIN . . TabB ON 1 = 1", {"TabA", "TabB"}},
      {"SELECT * FROM TabA, ..TabB", {"TabA", "TabB"}},
      {"SELECT * FROM TabA CROSS APPLY ..TabB", {"TabA", "TabB"}},
      {"WITH TabB AS (SELECT 1 a) SELECT * FROM ..TabB", {"TabB"}},
  });
}

// A table source the scan cannot name is reported, so that the read guard
// refuses instead of letting "no tables" through.
TEST(ExtractTables, UnrecognisedSources) {
  const std::pair<std::string, bool> cases[] = {
      {"SELECT * FROM TabCisZam.", true},
      {"SELECT * FROM a.b.c.d.TabCisZam", true},
      {"SELECT * FROM 'TabCisZam'", true},
      {"SELECT * FROM TabA, 1", true},
      {"SELECT * FROM TabA JOIN N'x' ON 1 = 1", true},
      {"SELECT * FROM TabA CROSS APPLY .", true},
      {"SELECT * FROM SELECT", true},
      {"SELECT * FROM (SELECT 1 a) x", false},
      {"SELECT * FROM (VALUES (1)) v(a)", false},
      {"SELECT * FROM ((TabA a JOIN TabB b ON 1 = 1))", false},
      {"SELECT * FROM ..TabA, srv.db.dbo.TabB", false},
      {"SELECT * FROM dbo.fn_rows(1) f CROSS APPLY OPENJSON(f.j) j", false},
  };
  for (const auto& [sql, unrecognised] : cases) {
    SqlLex lex = lex_sql(sql);
    EXPECT_EQ(scan_tables(sql, lex.tokens).unrecognised, unrecognised) << sql;
    EXPECT_EQ(check_read_query(sql).empty(), !unrecognised) << sql;
  }
}

// CTE names hide only a reference spelled exactly alike: neither a Kelvin
// sign nor another letter case hides the real table.
TEST(ExtractTables, CteNamesMatchExactlyOnly) {
  check_all({
      {"WITH [Tab\xe2\x84\xaaisZam] AS (SELECT 1 a) SELECT * FROM TabKisZam", {"TabKisZam"}},
      {"WITH [TAB\xc5\xa0] AS (SELECT 1 a) SELECT * FROM [tab\xc5\xa1]", {"tab\xc5\xa1"}},
      {"WITH TABKISZAM AS (SELECT 1 a) SELECT * FROM tabkiszam", {"tabkiszam"}},
      {"WITH tabkiszam AS (SELECT 1 a) SELECT * FROM tabkiszam", {}},
      // A sigil is part of the name: #T, @T and T are three names.
      {"WITH #TabSecret AS (SELECT 1 a) SELECT * FROM TabSecret", {"TabSecret"}},
      {"WITH @TabSecret AS (SELECT 1 a) SELECT * FROM TabSecret", {"TabSecret"}},
      {"WITH [#TabSecret] AS (SELECT 1 a) SELECT * FROM TabSecret", {"TabSecret"}},
  });
}

TEST(ExtractTables, KeepsSchemaAndNameApart) {
  std::vector<TableRef> refs = extract_tables("SELECT * FROM a.b.c JOIN d ON 1 = 1");
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], (TableRef{"c", "b"}));
  EXPECT_EQ(refs[1], (TableRef{"d", std::nullopt}));
}

// The legitimate queries of the read guard also name their tables sensibly.
TEST(ExtractTables, ReportQueries) {
  const char* report =
      "WITH posledni AS (\n"
      "  SELECT d.CisloOrg, MAX(d.DatPorizeni) AS Datum\n"
      "  FROM dbo.TabDokladyZbozi d WITH (NOLOCK)\n"
      "  WHERE d.DruhPohybuZbo IN (13, 14) AND d.DatPorizeni >= DATEADD(month, -12, GETDATE())\n"
      "  GROUP BY d.CisloOrg\n"
      ")\n"
      "SELECT TOP (50) o.CisloOrg, o.Nazev, p.Datum,\n"
      "  (SELECT COUNT(*) FROM TabKmenZbozi k WHERE k.IDOrg = o.ID) AS Polozek,\n"
      "  ROW_NUMBER() OVER (ORDER BY p.Datum DESC) AS Poradi\n"
      "FROM TabCisOrg o\n"
      "JOIN posledni p ON p.CisloOrg = o.CisloOrg\n"
      "LEFT JOIN dbo.TabCisZam z ON z.ID = o.IDZam\n"
      "CROSS APPLY (SELECT TOP 1 s.Mnozstvi FROM TabStavSkladu s WHERE s.IDOrg = o.ID) st\n"
      "WHERE o.Nazev LIKE N'%s.r.o.%' -- jen firmy\n"
      "ORDER BY p.Datum DESC\n"
      "OFFSET 0 ROWS FETCH NEXT 50 ROWS ONLY";
  EXPECT_EQ(check_read_query(report), std::vector<std::string>{});
  EXPECT_EQ(refs_of(report),
            (Refs{"dbo.TabDokladyZbozi", "TabKmenZbozi", "TabCisOrg", "dbo.TabCisZam", "TabStavSkladu"}));
}

}  // namespace
}  // namespace lumra
