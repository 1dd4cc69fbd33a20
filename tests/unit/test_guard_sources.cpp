// Every source a read query reaches is judged, and every function it calls is
// known: a name after APPLY (with or without arguments), a schema-qualified
// function anywhere, a table a CTE name does not spell exactly, a built-in
// that hands out secrets or stored content. And the reads that only looked
// strange (join hints, TRIM ... FROM, FOR SYSTEM_TIME FROM ... TO ...) pass
// with exactly their tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access.hpp"
#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"

namespace lumra {
namespace {

using Strings = std::vector<std::string>;

Strings refs_of(std::string_view sql) {
  Strings out;
  for (const TableRef& r : extract_tables(sql)) out.push_back(r.schema ? *r.schema + "." + r.name : r.name);
  return out;
}

// Refused for a login whose deny pattern is TabMz*: either by the read guard
// or by the rights on a table the extraction names. The guard alone must not
// refuse these: each is a plain read of something the rights must judge.
void expect_judged_by_rights(const Strings& queries) {
  const TableAccess deny{TableAccess::Vse{{"TabMz*"}}};
  for (const std::string& sql : queries) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    bool refused = false;
    for (const TableRef& r : extract_tables(sql)) refused = refused || table_refused(deny, r);
    EXPECT_TRUE(refused) << sql << " names only " << testing::PrintToString(refs_of(sql));
  }
}

// A name after APPLY is a source whatever follows it; a table-valued function
// is named like a table wherever a source stands.
TEST(GuardSources, EverySourceAfterApplyIsJudged) {
  expect_judged_by_rights({
      "SELECT o.Nazev FROM TabCisOrg o CROSS APPLY TabMzdy (1)",
      "SELECT o.Nazev FROM TabCisOrg o CROSS APPLY TabMzdy () x",
      "SELECT o.Nazev FROM TabCisOrg o OUTER APPLY TabMzdy (1) AS x",
      "SELECT o.Nazev FROM TabCisOrg o CROSS APPLY TabMzdy (NOLOCK)",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY dbo.TabMzdyVse(1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) OUTER APPLY dbo.TabMzdyVse(v.a) AS s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY [dbo].[TabMzdyVse](1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY \"dbo\".\"TabMzdyVse\"(1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY Helios.dbo.TabMzdyVse(1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY srv.Helios.dbo.TabMzdyVse(1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY Helios..TabMzdyVse(1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) CROSS APPLY TabMzdyVse(1) s",
      "SELECT 1 AS x FROM (VALUES (1)) v(a) cross apply dbo.TabMzdyVse(1) s (c)",
      "SELECT o.ID FROM TabCisOrg o, dbo.TabMzdyVse(o.ID) s",
      "SELECT o.ID FROM TabCisOrg o JOIN dbo.TabMzdyVse(1) s ON 1 = 1",
      "SELECT o.ID FROM TabCisOrg o LEFT JOIN TabMzdyVse(1) AS s ON 1 = 1",
      "SELECT d.ID FROM (SELECT o.ID FROM TabCisOrg o CROSS APPLY dbo.TabMzdyVse(o.ID) s) d",
      "SELECT o.ID FROM TabCisOrg o CROSS APPLY (SELECT z.ID FROM TabCisZam z CROSS APPLY TabMzdyVse(z.ID) m) x",
      "SELECT o.ID FROM TabCisOrg o WHERE EXISTS (SELECT 1 FROM TabCisZam z OUTER APPLY dbo.TabMzdyVse(z.ID) m)",
      "SELECT o.ID FROM TabCisOrg o CROSS APPLY OPENJSON(o.Parametry) j CROSS APPLY dbo.TabMzdyVse(1) m",
  });
}

// Built-in row-set functions name no table of their own.
TEST(GuardSources, BuiltInRowSetFunctionsNameNoTable) {
  const std::pair<std::string, Strings> cases[] = {
      {"SELECT value FROM GENERATE_SERIES(1, 10)", {}},
      {"SELECT s.value FROM STRING_SPLIT(N'a,b', N',') s", {}},
      {"SELECT j.[key] FROM OPENJSON(N'{}') j", {}},
      {"SELECT o.ID, s.value FROM TabCisOrg o OUTER APPLY string_split(o.Poznamka, ',') s", {"TabCisOrg"}},
      {"SELECT o.ID, g.value FROM TabCisOrg o CROSS APPLY GENERATE_SERIES(1, o.Pocet) g", {"TabCisOrg"}},
      {"SELECT x.a FROM OPENXML(@h, N'/r', 2) WITH (a int) x", {}},
      // A user function that only shares the name is named with its schema.
      {"SELECT s.value FROM dbo.STRING_SPLIT(N'a', N',') s", {"dbo.STRING_SPLIT"}},
  };
  for (const auto& [sql, tables] : cases) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    EXPECT_EQ(refs_of(sql), tables) << sql;
  }
}

// A schema-qualified call is a reference judged like a table, wherever it
// stands in an expression.
TEST(GuardSources, SchemaQualifiedCallsAreJudged) {
  expect_judged_by_rights({
      "SELECT dbo.TabMzdyCastka(1) AS x",
      "SELECT [dbo].[TabMzdyCastka](1) AS x",
      "SELECT \"dbo\".TabMzdyCastka (1) AS x",
      "SELECT Helios.dbo.TabMzdyCastka(1) AS x",
      "SELECT o.Nazev FROM TabCisOrg o WHERE dbo.TabMzdyCastka(o.ID) > 0",
      "SELECT o.Nazev, (SELECT dbo.TabMzdyCastka(o.ID)) AS c FROM TabCisOrg o",
      "SELECT CAST(dbo.TabMzdyCastka(1) AS int) AS c",
      "SELECT ISNULL(dbo.TabMzdyCastka(1), 0) AS c",
      "SELECT o.ID FROM TabCisOrg o ORDER BY dbo.TabMzdyCastka(o.ID)",
      "SELECT o.ID FROM TabCisOrg o GROUP BY o.ID HAVING MAX(dbo.TabMzdyCastka(o.ID)) > 1",
      "SELECT CASE WHEN 1 = 1 THEN dbo.TabMzdyCastka(1) END AS c",
      "SELECT o.ID FROM TabCisOrg o JOIN TabCisZam z ON dbo.TabMzdyCastka(z.ID) = o.ID",
      "SELECT SUM(x.a) OVER (ORDER BY dbo.TabMzdyCastka(x.a)) AS s FROM (VALUES (1)) x(a)",
  });
}

// Method calls on a variable or on an expression name no object; static
// methods of the built-in CLR types are known functions.
TEST(GuardSources, MethodCalls) {
  const std::pair<std::string, Strings> cases[] = {
      {"SELECT @x.value('(/r/@a)[1]', 'int') AS a", {}},
      {"SELECT CAST(N'<r/>' AS xml).query('/r') AS q", {}},
      {"SELECT n.c.value('@id', 'int') AS id FROM @x.nodes('/r/i') n(c)", {"c.value"}},
      {"SELECT hierarchyid::GetRoot().ToString() AS r", {}},
      {"SELECT geography::Point(50.1, 14.4, 4326).STDistance(geography::Point(49.2, 16.6, 4326)) AS d", {}},
      // On a column the call reads like a schema-qualified function, and is judged as one.
      {"SELECT s.Uzel.ToString() AS u FROM TabStrom s", {"Uzel.ToString", "TabStrom"}},
  };
  for (const auto& [sql, tables] : cases) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    EXPECT_EQ(refs_of(sql), tables) << sql;
  }
}

// Unqualified calls are documented built-ins, and not those that hand out
// secrets or stored content; everything else is refused by name.
TEST(GuardSources, UnqualifiedCallsAreKnownBuiltIns) {
  const std::string kUnknown = "funkce, kterou Lumra nezná: ";
  const std::string kWithheld = "funkce, která vydává tajné nebo uložené údaje: ";
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT LOGINPROPERTY('sa', 'PasswordHash') AS h", kWithheld + "LOGINPROPERTY"},
      {"SELECT name, loginproperty(name, 'PasswordHash') AS h FROM sys.server_principals", kWithheld + "loginproperty"},
      {"SELECT 1 AS x WHERE LOGINPROPERTY('sa', 'PasswordHash') IS NOT NULL", kWithheld + "LOGINPROPERTY"},
      {"SELECT ISNULL(CONVERT(varchar(max), LOGINPROPERTY('sa', 'PasswordHash'), 1), '') AS h",
       kWithheld + "LOGINPROPERTY"},
      {"SELECT [LOGINPROPERTY]('sa', 'PasswordHash') AS h", kWithheld + "LOGINPROPERTY"},
      {"SELECT \"LoginProperty\"('sa', 'PasswordHash') AS h", kWithheld + "LoginProperty"},
      {"SELECT CERTPRIVATEKEY(CERT_ID('c'), N'heslo') AS k", kWithheld + "CERTPRIVATEKEY"},
      {"SELECT CERTENCODED(CERT_ID('c')) AS k", kWithheld + "CERTENCODED"},
      {"SELECT PWDENCRYPT(N'x') AS h", kWithheld + "PWDENCRYPT"},
      {"SELECT PWDCOMPARE(N'heslo', 0x01) AS p", kWithheld + "PWDCOMPARE"},
      {"SELECT CONVERT(nvarchar(100), DECRYPTBYKEY(c.Cislo)) AS k FROM TabKarty c", kWithheld + "DECRYPTBYKEY"},
      {"SELECT DECRYPTBYKEYAUTOCERT(CERT_ID('c'), NULL, c.Cislo) AS k FROM TabKarty c",
       kWithheld + "DECRYPTBYKEYAUTOCERT"},
      {"SELECT DecryptByPassPhrase(N'p', c.Cislo) AS k FROM TabKarty c", kWithheld + "DecryptByPassPhrase"},
      {"SELECT DECRYPTBYCERT(CERT_ID('c'), c.Cislo) AS k FROM TabKarty c", kWithheld + "DECRYPTBYCERT"},
      {"SELECT DECRYPTBYASYMKEY(ASYMKEY_ID('k'), c.Cislo) AS k FROM TabKarty c", kWithheld + "DECRYPTBYASYMKEY"},
      {"SELECT SIGNBYCERT(CERT_ID('c'), N'x') AS s", kWithheld + "SIGNBYCERT"},
      {"SELECT ENCRYPTBYKEY(KEY_GUID('k'), N'x') AS s", kWithheld + "ENCRYPTBYKEY"},
      {"SELECT sys.LOGINPROPERTY('sa', 'PasswordHash') AS h", kWithheld + "LOGINPROPERTY"},
      {"SELECT master.sys.[CertPrivateKey](1, N'x') AS k", kWithheld + "CertPrivateKey"},
      {"SELECT NeznamaFunkce(1) AS x", kUnknown + "NeznamaFunkce"},
      {"SELECT o.ID FROM TabCisOrg o WHERE o.ID = 1 AND fnTajne(o.ID) = 1", kUnknown + "fnTajne"},
      {"SELECT [fnTajne](1) AS x", kUnknown + "fnTajne"},
      {"SELECT o.ID FROM TabCisOrg o (NOLOCK) WHERE fnTajne(o.ID) = 1", kUnknown + "fnTajne"},
      {"SELECT o.ID FROM TabCisOrg AS o WHERE fnTajne(1) = 1", kUnknown + "fnTajne"},
      {"SELECT v.a FROM (VALUES (1)) v(a) WHERE fnTajne(v.a) = 1", kUnknown + "fnTajne"},
      {"SELECT MyType::Create(1) AS x", kUnknown + "MyType::Create"},
      {"SELECT dbo.MyType::Create(1) AS x", kUnknown + "MyType::Create"},
  };
  for (const auto& [sql, problem] : cases) {
    GuardProblems problems = check_read_query(sql);
    EXPECT_NE(std::find(problems.begin(), problems.end(), problem), problems.end())
        << sql << " -> " << testing::PrintToString(problems);
  }
  // The legacy «::fn_x()» form after a keyword names no type (the guard
  // refuses it for its own reason).
  for (const std::string sql : {"SELECT * FROM ::fn_helpcollations()", "SELECT ::fn_helpcollations() AS c"}) {
    for (const std::string& p : check_read_query(sql)) EXPECT_FALSE(p.starts_with(kUnknown)) << sql << " -> " << p;
  }
}

// Objects that hand out stored query texts or captured rows of a table.
TEST(GuardSources, StoredTextsAndCapturedRowsAreRefused) {
  const std::string kContent = "systémový objekt, který vydává obsah dat: ";
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT name, query_text FROM sys.plan_guides", kContent + "plan_guides"},
      {"SELECT * FROM [sys].[plan_guides]", kContent + "plan_guides"},
      {"SELECT * FROM dbo.fn_all_changes_dbo_TabCisOrg('2024-01-01', '2024-02-01', 'all')",
       kContent + "fn_all_changes_dbo_tabcisorg"},
      {"SELECT * FROM fn_net_changes_TabCisOrg('2024-01-01', '2024-02-01', 'all') c",
       kContent + "fn_net_changes_tabcisorg"},
      {"SELECT * FROM zaloha.[fn_all_changes_TabMzdy]('2024-01-01', '2024-02-01', 'all') c",
       kContent + "fn_all_changes_tabmzdy"},
      {"SELECT o.ID FROM TabCisOrg o CROSS APPLY x.FN_NET_CHANGES_TabMzdy(NULL, NULL, 'all') c",
       kContent + "fn_net_changes_tabmzdy"},
  };
  for (const auto& [sql, problem] : cases) {
    GuardProblems problems = check_read_query(sql);
    EXPECT_NE(std::find(problems.begin(), problems.end(), problem), problems.end())
        << sql << " -> " << testing::PrintToString(problems);
  }
}

// A CTE name hides a reference only when spelled exactly alike.
TEST(GuardSources, CteNameHidesOnlyItsExactSpelling) {
  expect_judged_by_rights({
      "WITH tabmzdy AS (SELECT 1 AS a) SELECT * FROM TabMzdy",
      "WITH TABMZDY AS (SELECT 1 AS a) SELECT * FROM TabMzdy",
      "WITH [tabmzdy] AS (SELECT 1 AS a) SELECT * FROM [TabMzdy]",
      "WITH \"tabMzdy\" AS (SELECT 1 AS a) SELECT * FROM TabMzdy",
      "WITH tabmzdy (a) AS (SELECT 1) SELECT a FROM TabMzdy",
      "WITH x AS (SELECT 1 AS a), tabmzdy AS (SELECT 2 AS b) SELECT * FROM x JOIN TabMzdy t ON 1 = 1",
      "WITH tabmzdy AS (SELECT 1 AS a) SELECT * FROM tabmzdy t WHERE EXISTS (SELECT 1 FROM TabMzdy)",
      "WITH [TabMzdy ] AS (SELECT 1 AS a) SELECT * FROM TabMzdy",
      "WITH tabmzdy AS (SELECT 1 AS a) SELECT * FROM tabmzdy CROSS APPLY TabMzdy (1)",
      // A CTE takes no arguments: with them the name is the function's.
      "WITH TabMzdyVse AS (SELECT 1 AS a) SELECT * FROM TabMzdyVse(1)",
      "WITH TabMzdy AS (SELECT 1 AS a) SELECT * FROM TabCisOrg o CROSS APPLY TabMzdy (o.ID)",
      "WITH TabMzdy AS (SELECT 1 AS a) SELECT * FROM TabMzdy ()",
  });
  // Exactly alike, with or without delimiters, hides.
  const std::pair<std::string, Strings> hidden[] = {
      {"WITH TabMzdy AS (SELECT 1 AS a) SELECT a FROM TabMzdy", {}},
      {"WITH [TabMzdy] AS (SELECT 1 AS a) SELECT a FROM TabMzdy", {}},
      {"WITH TabMzdy AS (SELECT 1 AS a) SELECT a FROM \"TabMzdy\"", {}},
  };
  for (const auto& [sql, tables] : hidden) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    EXPECT_EQ(refs_of(sql), tables) << sql;
  }
}

// A FROM or JOIN that is no source only where nothing else can stand.
TEST(GuardSources, FromAndJoinThatAreNoSourceHideNothing) {
  expect_judged_by_rights({
      "SELECT 1 AS system_time FROM TabMzdy",
      "SELECT 1 AS a FOR SYSTEM_TIME FROM TabMzdy",
      "SELECT TRIM(' ' FROM m.Jmeno) AS t FROM TabMzdy m",
      "SELECT TRIM(' ' FROM (SELECT TOP 1 m.Jmeno FROM TabMzdy m)) AS t",
      "SELECT LTRIM(' ' FROM TabMzdy) AS t",
      "SELECT o.ID FROM TabCisOrg o WHERE o.A IS DISTINCT FROM (SELECT MAX(m.x) FROM TabMzdy m)",
      "SELECT o.ID FROM TabCisOrg o INNER MERGE JOIN TabMzdy m ON m.ID = o.ID",
      "SELECT o.ID FROM TabCisOrg o INNER HASH JOIN dbo.TabMzdyVse(1) m ON 1 = 1",
      "SELECT o.ID FROM TabCisOrg o FOR SYSTEM_TIME FROM '2024-01-01' TO '2024-02-01', TabMzdy m",
      "SELECT o.ID FROM TabCisOrg o WHERE o.ID IN (SELECT m.ID FROM TabMzdy m OPTION (HASH JOIN))",
  });
}

// Reads that only look unusual pass with exactly their tables.
TEST(GuardSources, PlainReadsPassWithTheirTables) {
  const std::pair<std::string, Strings> cases[] = {
      // Join hints, as query hints and in the join itself.
      {"SELECT Nazev FROM TabCisOrg OPTION (HASH JOIN)", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg OPTION (LOOP JOIN)", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg OPTION (MERGE JOIN, MAXDOP 1)", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg OPTION (MAXDOP 1, merge join, RECOMPILE)", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg UNION SELECT Nazev FROM TabCisZam OPTION (MERGE UNION)", {"TabCisOrg", "TabCisZam"}},
      {"SELECT Nazev FROM TabCisOrg UNION SELECT Nazev FROM TabCisZam OPTION (HASH UNION, CONCAT UNION)",
       {"TabCisOrg", "TabCisZam"}},
      {"SELECT Misto, COUNT(*) AS n FROM TabCisOrg GROUP BY Misto OPTION (HASH GROUP)", {"TabCisOrg"}},
      {"SELECT o.Nazev, k.Nazev FROM TabCisOrg o INNER MERGE JOIN TabCisKOs k ON k.ID = o.ID", {"TabCisOrg", "TabCisKOs"}},
      {"SELECT o.Nazev FROM TabCisOrg o LEFT OUTER HASH JOIN TabCisKOs k ON k.ID = o.ID", {"TabCisOrg", "TabCisKOs"}},
      {"SELECT o.Nazev FROM TabCisOrg o INNER LOOP JOIN TabCisKOs k ON k.ID = o.ID", {"TabCisOrg", "TabCisKOs"}},
      {"SELECT o.Nazev FROM TabCisOrg o INNER REMOTE JOIN TabCisKOs k ON k.ID = o.ID", {"TabCisOrg", "TabCisKOs"}},
      {"SELECT o.Nazev FROM TabCisOrg o FULL OUTER MERGE JOIN TabCisKOs k ON k.ID = o.ID", {"TabCisOrg", "TabCisKOs"}},
      {"SELECT o.Nazev FROM TabCisOrg o RIGHT HASH JOIN TabCisKOs k ON k.ID = o.ID", {"TabCisOrg", "TabCisKOs"}},
      // FROM that is no source.
      {"SELECT TRIM(N'. ' FROM o.Nazev) AS n FROM TabCisOrg o", {"TabCisOrg"}},
      {"SELECT TRIM(LEADING 'x' FROM o.Kod) AS k FROM TabCisOrg o", {"TabCisOrg"}},
      {"SELECT trim(BOTH ' ' FROM (SELECT TOP 1 z.Prijmeni FROM TabCisZam z)) AS p", {"TabCisZam"}},
      {"SELECT Nazev FROM TabCisOrg FOR SYSTEM_TIME FROM '2024-01-01' TO '2024-02-01'", {"TabCisOrg"}},
      {"SELECT o.Nazev FROM TabCisOrg o WHERE o.Misto IS DISTINCT FROM o.Ulice", {"TabCisOrg"}},
      {"SELECT o.Nazev FROM TabCisOrg o WHERE o.Misto IS NOT DISTINCT FROM o.Ulice", {"TabCisOrg"}},
      // Built-ins and keywords written like calls.
      {"SELECT GREATEST(o.A, o.B) AS g, LEAST(o.A, 0) AS l, DATE_BUCKET(week, 1, o.DatPorizeni) AS w, "
       "DATETRUNC(month, o.DatPorizeni) AS m, APPROX_COUNT_DISTINCT(o.Misto) AS a FROM TabCisOrg o GROUP BY o.A, o.B, o.DatPorizeni",
       {"TabCisOrg"}},
      {"SELECT CAST(d.Castka AS decimal(18, 2)) AS c, CONVERT(nvarchar(20), d.DatPorizeni, 104) AS t, "
       "TRY_CONVERT(varchar(max), d.Pozn) AS p, TRY_CAST(d.Kod AS int) AS k, COALESCE(d.A, d.B, 0) AS x, "
       "NULLIF(d.A, 0) AS n, IIF(d.A > 0, 1, 0) AS i, CHOOSE(2, 'a', 'b') AS ch, "
       "PARSE('1.1.2024' AS datetime2(0) USING 'cs-CZ') AS pd FROM TabDokladyZbozi d",
       {"TabDokladyZbozi"}},
      {"SELECT PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY d.Castka) OVER (PARTITION BY d.CisloOrg) AS med, "
       "FIRST_VALUE(d.Castka) OVER (ORDER BY d.ID ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS f "
       "FROM TabDokladyZbozi d",
       {"TabDokladyZbozi"}},
      {"SELECT Misto, COUNT(*) AS n FROM TabCisOrg GROUP BY GROUPING SETS ((Misto), ()), CUBE (Misto)", {"TabCisOrg"}},
      {"SELECT IDENTITY(int, 1, 1) AS ID, Nazev INTO #t FROM TabCisOrg", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg WHERE CONTAINS(Nazev, N'\"a*\"') OR FREETEXT((Nazev, Ulice), N'x')", {"TabCisOrg"}},
      {"SELECT OBJECT_NAME(object_id) AS n, OBJECT_SCHEMA_NAME(object_id) AS s FROM sys.procedures", {"sys.procedures"}},
      {"SELECT HASHBYTES('SHA2_256', Nazev) AS h, JSON_VALUE(Parametry, '$.a') AS a, JSON_ARRAY(1, 2) AS j FROM TabCisOrg",
       {"TabCisOrg"}},
      {"SELECT v.a, v.b FROM (VALUES (1, 2)) AS v(a, b)", {}},
      {"SELECT o.Nazev FROM TabCisOrg o (NOLOCK) JOIN TabCisZam z WITH (FORCESEEK (IX_Zam (ID))) ON z.ID = o.ID",
       {"TabCisOrg", "TabCisZam"}},
      {"WITH c (a, b) AS (SELECT 1, 2) SELECT a, b FROM c", {}},
      {"SELECT CASE (o.Stav) WHEN 1 THEN (o.A) ELSE (o.B) END AS s FROM TabCisOrg o WHERE o.ID IN (1, 2) "
       "AND NOT (o.A = 1) AND EXISTS (SELECT 1) AND o.B BETWEEN (1) AND (2)",
       {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg ORDER BY Nazev OFFSET (10) ROWS FETCH NEXT (5) ROWS ONLY", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg TABLESAMPLE SYSTEM (10 PERCENT) REPEATABLE (42)", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg FOR XML RAW('r'), ROOT('x'), XMLSCHEMA('urn:x')", {"TabCisOrg"}},
      {"SELECT Nazev FROM TabCisOrg OPTION (OPTIMIZE FOR (@a = 1), TABLE HINT (TabCisOrg, INDEX (ix)), "
       "USE HINT ('DISABLE_OPTIMIZER_ROWGOAL'))",
       {"TabCisOrg"}},
  };
  for (const auto& [sql, tables] : cases) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    EXPECT_EQ(refs_of(sql), tables) << sql;
  }
}

}  // namespace
}  // namespace lumra
