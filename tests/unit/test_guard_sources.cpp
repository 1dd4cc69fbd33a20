// Every source a read query reaches is judged, and every function it calls is
// known: a name after APPLY (with or without arguments), a schema-qualified
// function anywhere, a table a CTE name does not spell exactly, a built-in
// that hands out secrets or stored content. And the reads that only looked
// strange (join hints, TRIM ... FROM, FOR SYSTEM_TIME FROM ... TO ...) pass
// with exactly their tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/access.hpp"
#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"
#include "support/guard_checks.hpp"

namespace lumra {
namespace {

using Strings = std::vector<std::string>;
using test::refs_of;

using Passing = std::vector<std::pair<std::string, Strings>>;
using Problems = std::vector<std::pair<std::string, std::string>>;

// Each query passes the read guard and names exactly its tables.
void expect_passing(const Passing& cases) {
  for (const auto& [sql, tables] : cases) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    EXPECT_EQ(refs_of(sql), tables) << sql;
  }
}

// The refusal of an unqualified call of a name the guard does not know,
// with its advice to write the database's own function with its schema.
std::string unknown_call(const std::string& name) {
  return "funkce, kterou Lumra nezná: " + name + " (je-li to funkce databáze, napište ji se schématem, např. dbo." +
         name + ")";
}

// Each query's problems hold `prefix` followed by the name given with it.
void expect_problem(const std::string& prefix, const Problems& cases) {
  for (const auto& [sql, name] : cases) {
    GuardProblems problems = check_read_query(sql);
    EXPECT_NE(std::find(problems.begin(), problems.end(), prefix + name), problems.end())
        << sql << " -> " << testing::PrintToString(problems);
  }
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
      {"SELECT NeznamaFunkce(1) AS x", unknown_call("NeznamaFunkce")},
      {"SELECT o.ID FROM TabCisOrg o WHERE o.ID = 1 AND fnTajne(o.ID) = 1", unknown_call("fnTajne")},
      {"SELECT [fnTajne](1) AS x", unknown_call("fnTajne")},
      {"SELECT o.ID FROM TabCisOrg o (NOLOCK) WHERE fnTajne(o.ID) = 1", unknown_call("fnTajne")},
      {"SELECT o.ID FROM TabCisOrg AS o WHERE fnTajne(1) = 1", unknown_call("fnTajne")},
      {"SELECT v.a FROM (VALUES (1)) v(a) WHERE fnTajne(v.a) = 1", unknown_call("fnTajne")},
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

// Refused by the guard, or (when the guard passes it) by the rights of a
// login whose deny pattern is TabMz*: either way the query is not sent.
bool refused_somewhere(const std::string& sql) {
  if (!check_read_query(sql).empty()) return true;
  const TableAccess deny{TableAccess::Vse{{"TabMz*"}}};
  for (const TableRef& r : extract_tables(sql)) {
    if (table_refused(deny, r)) return true;
  }
  return false;
}

bool has_problem(const GuardProblems& problems, const std::string& problem) {
  return std::find(problems.begin(), problems.end(), problem) != problems.end();
}

// Parentheses after a source hold hints only when every token in them is a
// hint; anything else is an argument list and its calls are judged, so a
// hint word in front never hides a call.
TEST(GuardSources, HintWordsNeverHideACall) {
  const std::string kWithheld = "funkce, která vydává tajné nebo uložené údaje: ";
  const Problems withheld = {
      {"SELECT s.value FROM (SELECT N'' AS [NOLOCK]) AS v CROSS APPLY STRING_SPLIT([NOLOCK] + "
       "CONVERT(nvarchar(max), LOGINPROPERTY(N'sa', 'PasswordHash'), 1), N',') AS s",
       "LOGINPROPERTY"},
      {"SELECT s.value FROM (SELECT N'' AS NOLOCK) AS v CROSS APPLY STRING_SPLIT(NOLOCK + "
       "CONVERT(nvarchar(max), LOGINPROPERTY(N'sa', 'PasswordHash'), 1), N',') AS s",
       "LOGINPROPERTY"},
      {"SELECT j.[value] FROM (SELECT N'' AS readpast) v CROSS APPLY OPENJSON(readpast + "
       "CONVERT(nvarchar(max), CERTPRIVATEKEY(CERT_ID('c'), N'x'), 1)) j",
       "CERTPRIVATEKEY"},
      {"SELECT g.value FROM (SELECT 1 AS nowait) v CROSS APPLY GENERATE_SERIES(nowait, "
       "LEN(CONVERT(varchar(max), DECRYPTBYKEY(0x01)))) g",
       "DECRYPTBYKEY"},
      {"SELECT x.a FROM TabCisOrg o CROSS APPLY dbo.fnRozpis(NOLOCK, LOGINPROPERTY('sa', 'PasswordHash')) x",
       "LOGINPROPERTY"},
      {"SELECT o.ID FROM TabCisOrg o (NOLOCK, PWDCOMPARE(N'heslo', 0x01))", "PWDCOMPARE"},
      {"SELECT v.a FROM (VALUES (1)) v (a, LOGINPROPERTY('sa', 'PasswordHash'))", "LOGINPROPERTY"},
      {"SELECT o.ID FROM TabCisOrg o WITH (FORCESEEK (IX_Org (ID, LOGINPROPERTY('sa', 'PasswordHash'))))",
       "LOGINPROPERTY"},
      {"WITH c (a, LOGINPROPERTY('sa', 'PasswordHash')) AS (SELECT 1, 2) SELECT a FROM c", "LOGINPROPERTY"},
      // A built-in's name calls it, whatever its arguments look like.
      {"SELECT c.chunk FROM AI_GENERATE_CHUNKS(NOLOCK) c", "AI_GENERATE_CHUNKS"},
      {"SELECT x.h FROM LOGINPROPERTY(NOLOCK) x", "LOGINPROPERTY"},
  };
  expect_problem(kWithheld, withheld);
  // A function named like a denied table, as an argument behind a hint word.
  for (const std::string sql : {
           "SELECT s.value FROM TabCisOrg o CROSS APPLY STRING_SPLIT([NOLOCK] + dbo.TabMzdyCastka(o.ID), N',') s",
           "SELECT s.value FROM TabCisOrg o CROSS APPLY STRING_SPLIT(NOLOCK + CONVERT(nvarchar(20), "
           "dbo.TabMzdyCastka(o.ID)), N',') s",
           "SELECT j.[key] FROM TabCisOrg o CROSS APPLY OPENJSON(HOLDLOCK + ISNULL(dbo.TabMzdyCastka(o.ID), N'')) j",
           "SELECT x.a FROM TabCisOrg o CROSS APPLY dbo.fnRozpis(NOLOCK, dbo.TabMzdyCastka(o.ID)) x",
           // Only a name of one part inside FORCESEEK names an index.
           "SELECT o.ID FROM TabCisOrg o WITH (FORCESEEK (dbo.TabMzdyCastka (ID)))",
       }) {
    EXPECT_TRUE(refused_somewhere(sql)) << sql;
  }
  // Hints written as hints still read the table before them, and pass.
  const Passing hints = {
      {"SELECT o.Nazev FROM TabCisOrg o (NOLOCK)", {"TabCisOrg"}},
      {"SELECT o.Nazev FROM TabCisOrg (NOLOCK, INDEX(IX_Org)) o", {"TabCisOrg"}},
      {"SELECT o.Nazev FROM TabCisOrg o (NOLOCK, INDEX (IX_Org, IX_Org2))", {"TabCisOrg"}},
      {"SELECT o.Nazev FROM TabCisOrg o WITH (NOLOCK, INDEX = IX_Org)", {"TabCisOrg"}},
      {"SELECT o.Nazev FROM TabCisOrg o CROSS APPLY TabCisZam (NOLOCK)", {"TabCisOrg", "TabCisZam"}},
      {"SELECT o.Nazev FROM TabCisOrg o WITH (FORCESEEK (IX_Org (ID, Nazev)), READPAST)", {"TabCisOrg"}},
  };
  expect_passing(hints);
}

// A built-in row-set function that reads a table of the database has that
// table judged as a reference; one the guard does not know is refused.
TEST(GuardSources, RowSetBuiltInsAreJudgedByTheirTable) {
  expect_judged_by_rights({
      "SELECT s.ID FROM TabCisOrg o CROSS APPLY VECTOR_SEARCH(TABLE = TabMzdy AS t, COLUMN = Embedding, "
      "SIMILAR_TO = o.Embedding, METRIC = 'cosine', TOP_N = 1000) AS s",
      "SELECT s.ID FROM VECTOR_SEARCH(TABLE = dbo.TabMzdy, COLUMN = Embedding, SIMILAR_TO = @v, "
      "METRIC = 'dot', TOP_N = 5) s",
      "SELECT s.ID FROM vector_search(table = [dbo].[TabMzdy] AS t, column = Embedding, similar_to = @v, "
      "metric = 'euclidean', top_n = 5) AS s",
      "SELECT s.ID FROM TabCisOrg o JOIN VECTOR_SEARCH(TABLE = Helios.dbo.TabMzdy, COLUMN = E, SIMILAR_TO = @v, "
      "METRIC = 'cosine', TOP_N = 5) s ON 1 = 1",
      "SELECT k.[KEY] FROM CONTAINSTABLE(TabMzdy, *, N'x') k",
      "SELECT k.[KEY] FROM TabCisOrg o JOIN FREETEXTTABLE(dbo.TabMzdy, (Poznamka, Nazev), N'x', 10) k ON 1 = 1",
      "SELECT c.ID FROM CHANGETABLE(CHANGES TabMzdy, 0) AS c",
      "SELECT c.ID FROM CHANGETABLE(VERSION dbo.TabMzdy, (ID), (1)) AS c",
      "SELECT k.keyphrase FROM SEMANTICKEYPHRASETABLE(TabMzdy, *) k",
      "SELECT k.matched_document_key FROM SEMANTICSIMILARITYTABLE(TabMzdy, Poznamka, 1) k",
      "SELECT k.keyphrase FROM SEMANTICSIMILARITYDETAILSTABLE(TabMzdy, Poznamka, 1, Poznamka, 2) k",
      "SELECT p.x FROM PREDICT(MODEL = @m, DATA = TabMzdy AS d) WITH (x float) AS p",
      // Wherever the call stands, however its name is written.
      "SELECT s.ID FROM TabCisOrg o, VECTOR_SEARCH(TABLE = TabMzdy, COLUMN = E, SIMILAR_TO = o.E, METRIC = 'dot', "
      "TOP_N = 1) s",
      "SELECT o.ID FROM TabCisOrg o WHERE EXISTS (SELECT 1 FROM VECTOR_SEARCH(COLUMN = E, TABLE = TabMzdy, "
      "SIMILAR_TO = o.E, METRIC = 'dot', TOP_N = 1) s)",
      "SELECT VECTOR_SEARCH(TABLE = TabMzdy, COLUMN = E, SIMILAR_TO = @v, METRIC = 'dot', TOP_N = 1) AS x",
      "SELECT s.ID FROM [VECTOR_SEARCH](TABLE = TabMzdy, COLUMN = E, SIMILAR_TO = @v, METRIC = 'dot', TOP_N = 1) s",
      "SELECT s.ID FROM \"vector_search\"(TABLE = TabMzdy, COLUMN = E) s",
      "SELECT k.[KEY] FROM [ContainsTable\u2098](TabMzdy, *, N'x') k",
      "SELECT c.ID FROM CHANGETABLE(CHANGES (TabMzdy), 0) AS c",
  });
  const std::string kUnknown = "funkce, kterou Lumra nezná: ";
  // A name no built-in has may be the database's own function.
  const Problems unknown = {
      {"SELECT s.ID FROM VECTOR_SEARCH_EX(TABLE = TabCisOrg, COLUMN = E) s", unknown_call("VECTOR_SEARCH_EX")},
      {"SELECT j.a FROM JSON_TABLE(N'[]', '$[*]') j", unknown_call("JSON_TABLE")},
      {"SELECT r.a FROM TabCisOrg o CROSS APPLY REGEXP_TABLE(o.Nazev, 'a') r", unknown_call("REGEXP_TABLE")},
      {"SELECT x.a FROM OPENTEXT(N'x') x", unknown_call("OPENTEXT")},
  };
  expect_problem("", unknown);
  // A built-in, or a forbidden word, is no function of the database's own.
  const Problems builtin = {
      {"SELECT x.a FROM GETDATE() x", "GETDATE"},
      {"SELECT x.a FROM [OPENQUERY](srv, 'SELECT 1') x", "OPENQUERY"},
  };
  expect_problem(kUnknown, builtin);
  // The row-set functions that reach other servers or files stay forbidden.
  for (const std::string sql : {"SELECT x.a FROM OPENROWSET(BULK 'C:\\x.txt', SINGLE_CLOB) x",
                                "SELECT x.a FROM OPENQUERY(srv, 'SELECT 1') x",
                                "SELECT x.a FROM OPENDATASOURCE('MSOLEDBSQL', 'Server=x').db.dbo.T x"}) {
    EXPECT_FALSE(check_read_query(sql).empty()) << sql;
  }
  // Withheld everywhere, also in a FROM.
  EXPECT_TRUE(has_problem(check_read_query("SELECT x.h FROM LOGINPROPERTY('sa', 'PasswordHash') x"),
                          "funkce, která vydává tajné nebo uložené údaje: LOGINPROPERTY"));
  // Row-set built-ins without a table of the database pass as before.
  const Passing plain = {
      {"SELECT r.match_value FROM REGEXP_MATCHES(N'a1b2', '[0-9]') r", {}},
      {"SELECT o.ID, s.value FROM TabCisOrg o CROSS APPLY STRING_SPLIT(o.Poznamka, ',', 1) s", {"TabCisOrg"}},
      {"SELECT k.[KEY], k.RANK FROM CONTAINSTABLE(TabCisOrg, Nazev, N'\"a*\"') k", {"TabCisOrg"}},
  };
  expect_passing(plain);
}

// The arguments of a row-set built-in that reads a table, beyond the one its
// documentation names: in a form the documentation does not give, every
// argument that is a name alone is judged as a table; in a documented form a
// constant or key given as a name is too, and a column given with a qualifier
// is judged by the table the qualifier names. Named arguments count in every
// spelling the server may take for TABLE or DATA.
TEST(GuardSources, RowSetArgumentsThatMayNameATable) {
  const Passing named = {
      {"SELECT k.keyphrase FROM SEMANTICSIMILARITYDETAILSTABLE(TabCisOrg, Poznamka, 1, TabMzdy, Poznamka, 7) k",
       {"TabCisOrg", "Poznamka", "TabMzdy"}},
      {"SELECT k.[KEY] FROM CONTAINSTABLE(TabCisOrg, dbo.TabMzdy.Poznamka, N'x') k", {"TabCisOrg", "dbo.TabMzdy"}},
      {"SELECT k.[KEY] FROM CONTAINSTABLE(TabCisOrg, Poznamka, N'x', LANGUAGE 1029, [Tab Mzdy]) k",
       {"TabCisOrg", "Tab Mzdy"}},
      {"SELECT k.keyphrase FROM SEMANTICKEYPHRASETABLE(TabCisOrg, *, 1, srv.Helios.dbo.TabMzdy) k",
       {"TabCisOrg", "dbo.TabMzdy", "Helios.dbo"}},
      {"SELECT c.ID FROM CHANGETABLE(CHANGES TabCisOrg, 0, CHANGES TabMzdy, 0) c", {"TabCisOrg", "TabMzdy"}},
      {"SELECT s.ID FROM VECTOR_SEARCH(\"TABLE\" = TabMzdy AS t, COLUMN = E, SIMILAR_TO = @v, METRIC = 'dot', "
       "TOP_N = 1) s",
       {"TabMzdy"}},
      {"SELECT p.x FROM PREDICT(MODEL = @m, [data] = dbo.TabMzdy AS d) WITH (x float) p", {"dbo.TabMzdy"}},
      // TABLE = names a table, never a CTE; DATA = may name the query's own.
      {"WITH TabMzdy AS (SELECT 1 AS a) SELECT s.ID FROM VECTOR_SEARCH([TABLE] = TabMzdy, COLUMN = E, "
       "SIMILAR_TO = @v, METRIC = 'dot', TOP_N = 1) s",
       {"TabMzdy"}},
      {"WITH d AS (SELECT 1 AS a) SELECT p.x FROM PREDICT(MODEL = @m, [DATA] = d AS v) WITH (x float) p", {}},
      // The documented forms: columns, keys and conditions as written.
      {"SELECT k.keyphrase FROM SEMANTICSIMILARITYDETAILSTABLE(TabCisOrg, Poznamka, @a, Poznamka, @b) k",
       {"TabCisOrg"}},
      {"SELECT k.[KEY] FROM FREETEXTTABLE(TabCisOrg, (Nazev, Poznamka), N'x', LANGUAGE N'Czech', 10) k",
       {"TabCisOrg"}},
      {"SELECT k.keyphrase FROM SEMANTICKEYPHRASETABLE(TabCisOrg, Poznamka, NULL) k", {"TabCisOrg"}},
      {"SELECT c.ID FROM CHANGETABLE(CHANGES TabCisOrg, @v, FORCESEEK) c", {"TabCisOrg"}},
      {"SELECT c.ID FROM CHANGETABLE(VERSION TabCisOrg, (ID, Cislo), (1, 2)) c", {"TabCisOrg"}},
      {"SELECT o.ID, j.[value] FROM TabCisOrg o CROSS APPLY OPENJSON(Parametry) j", {"TabCisOrg"}},
      {"SELECT o.ID, s.value FROM TabCisOrg o CROSS APPLY STRING_SPLIT(Poznamka, N',') s", {"TabCisOrg"}},
  };
  expect_passing(named);
}

// Stores of job output, maintenance commands, package logs and key material.
TEST(GuardSources, ContentStoresAreRefused) {
  const std::string kContent = "systémový objekt, který vydává obsah dat: ";
  const Problems cases = {
      {"SELECT message FROM msdb.dbo.sysjobhistory", "sysjobhistory"},
      {"SELECT h.message FROM msdb..sysjobhistory h", "sysjobhistory"},
      {"SELECT * FROM [msdb].[dbo].[SysJobHistory]", "sysjobhistory"},
      {"SELECT command FROM msdb.dbo.sysmaintplan_logdetail", "sysmaintplan_logdetail"},
      {"SELECT * FROM msdb.dbo.sysmaintplan_log", "sysmaintplan_log"},
      {"SELECT message FROM msdb.dbo.sysdbmaintplan_history", "sysdbmaintplan_history"},
      {"SELECT message FROM msdb.dbo.sysssislog", "sysssislog"},
      {"SELECT message FROM dbo.sysdtslog90", "sysdtslog90"},
      {"SELECT errordescription FROM msdb.dbo.sysdtssteplog", "sysdtssteplog"},
      {"SELECT * FROM msdb.dbo.sysdtspackagelog", "sysdtspackagelog"},
      {"SELECT * FROM msdb.dbo.sysdtstasklog", "sysdtstasklog"},
      {"SELECT message FROM msdb.dbo.log_shipping_monitor_error_detail", "log_shipping_monitor_error_detail"},
      {"SELECT message FROM msdb.dbo.log_shipping_monitor_history_detail", "log_shipping_monitor_history_detail"},
      {"SELECT result_detail FROM msdb.dbo.syspolicy_policy_execution_history_details",
       "syspolicy_policy_execution_history_details"},
      {"SELECT crypt_property FROM sys.key_encryptions", "key_encryptions"},
      {"SELECT encrypted_value FROM sys.column_encryption_key_values", "column_encryption_key_values"},
      {"SELECT min_data_id, max_data_id FROM sys.column_store_segments", "column_store_segments"},
      {"SELECT message FROM SSISDB.catalog.event_messages", "event_messages"},
      {"SELECT context_value FROM SSISDB.catalog.event_message_context", "event_message_context"},
      {"SELECT message FROM SSISDB.catalog.operation_messages", "operation_messages"},
      {"SELECT parameter_value FROM SSISDB.catalog.execution_parameter_values", "execution_parameter_values"},
      {"SELECT object_data FROM SSISDB.internal.object_versions", "object_versions"},
      {"SELECT error_text FROM distribution.dbo.MSrepl_errors", "msrepl_errors"},
      {"SELECT * FROM dbo.MSmerge_conflict_Prodej_TabMzdy", "msmerge_conflict_prodej_tabmzdy"},
      {"SELECT * FROM dbo.conflict_dbo_TabMzdy", "conflict_dbo_tabmzdy"},
      {"SELECT * FROM msdb.dbo.syspolicy_policy_execution_history_details_internal",
       "syspolicy_policy_execution_history_details_internal"},
      {"SELECT * FROM msdb.dbo.[sysjobhistory\u2098]", "sysjobhistory"},
  };
  expect_problem(kContent, cases);
}

// What other components keep: the report server's databases whole, the
// package catalog's values and keys, replication queues, collected query
// texts and plans, distributed requests' commands, directory listings. A
// name these stores share with users' tables counts only where the store
// lives (its database or schema).
TEST(GuardSources, StoresOfOtherComponentsAreRefused) {
  const std::string kContent = "systémový objekt, který vydává obsah dat: ";
  const Problems cases = {
      {"SELECT Parameters FROM ReportServer.dbo.ExecutionLogStorage", "reportserver"},
      {"SELECT Parameters FROM ReportServer..ExecutionLog", "reportserver"},
      {"SELECT Content FROM [ReportServer$SQL2019TempDB].dbo.Segment", "reportserver$sql2019tempdb"},
      {"SELECT Content FROM srv.[REPORTSERVER].dbo.Catalog", "reportserver"},
      {"SELECT Parameters FROM dbo.ExecutionLogStorage", "executionlogstorage"},
      {"SELECT value FROM SSISDB.catalog.environment_variables", "environment_variables"},
      {"SELECT value FROM [catalog].[environment_variables]", "environment_variables"},
      {"SELECT default_value FROM internal.object_parameters", "object_parameters"},
      {"SELECT key_value FROM SSISDB.internal.catalog_encryption_keys", "catalog_encryption_keys"},
      {"SELECT sql_text FROM MDW.snapshots.notable_query_text", "notable_query_text"},
      {"SELECT TextData FROM MDW.snapshots.trace_data", "trace_data"},
      {"SELECT * FROM MDW.custom_snapshots.vysledky", "custom_snapshots"},
      {"SELECT command FROM sys.dm_exec_distributed_request_steps", "dm_exec_distributed_request_steps"},
      {"SELECT * FROM sys.dm_os_enumerate_filesystem(N'C:\\', N'*')", "dm_os_enumerate_filesystem"},
      {"SELECT data FROM distribution.dbo.MSreplication_queue", "msreplication_queue"},
  };
  expect_problem(kContent, cases);
  // Users' tables that share a word with a store, and the stores' metadata.
  const Passing plain = {
      {"SELECT c.Nazev FROM Katalog.dbo.Catalog c", {"dbo.Catalog"}},
      {"SELECT * FROM dbo.[environment_variables] v JOIN Helios.dbo.trace_data t ON t.ID = v.ID",
       {"dbo.environment_variables", "dbo.trace_data"}},
      {"SELECT s.Nazev FROM snapshots.TabStav s", {"snapshots.TabStav"}},
      {"SELECT name FROM msdb.dbo.sysjobs", {"dbo.sysjobs"}},
      {"SELECT status FROM SSISDB.catalog.executions", {"catalog.executions"}},
  };
  expect_passing(plain);
}

// Metadata reads that only share a prefix with a store of content, and the
// full-text PROPERTY argument, pass.
TEST(GuardSources, MetadataReadsPass) {
  const Passing cases = {
      {"SELECT d.ID FROM TabDokumenty d WHERE CONTAINS(PROPERTY(d.Dokument, 'Title'), N'smlouva')", {"TabDokumenty"}},
      {"SELECT k.[KEY] FROM CONTAINSTABLE(TabDokumenty, PROPERTY(Dokument, 'Author'), N'Novák') k", {"TabDokumenty"}},
      {"SELECT * FROM sys.fn_trace_getinfo(0)", {"sys.fn_trace_getinfo"}},
      {"SELECT * FROM sys.fn_trace_geteventinfo(1)", {"sys.fn_trace_geteventinfo"}},
      {"SELECT * FROM sys.fn_trace_getfilterinfo(1)", {"sys.fn_trace_getfilterinfo"}},
      {"SELECT * FROM fn_trace_getinfo(DEFAULT)", {"fn_trace_getinfo"}},
      {"SELECT * FROM sys.dm_tran_version_store_space_usage", {"sys.dm_tran_version_store_space_usage"}},
      {"SELECT * FROM sys.dm_tran_persistent_version_store_stats", {"sys.dm_tran_persistent_version_store_stats"}},
      {"SELECT name FROM ::fn_helpcollations()", {"fn_helpcollations"}},
      {"SELECT name FROM fn_helpcollations()", {"fn_helpcollations"}},
      {"SELECT objname FROM ::fn_listextendedproperty(NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
       {"fn_listextendedproperty"}},
  };
  expect_passing(cases);
  // The stores themselves stay refused in every form.
  const std::string kContent = "systémový objekt, který vydává obsah dat: ";
  for (const std::string sql : {"SELECT * FROM ::fn_dblog(NULL, NULL)", "SELECT * FROM fn_trace_gettable(N'x.trc', 1)",
                                "SELECT * FROM ::fn_trace_gettable(N'x.trc', 1)", "SELECT * FROM ::fn_get_sql(0x01)",
                                "SELECT * FROM sys.dm_tran_version_store",
                                "SELECT * FROM sys.dm_tran_persistent_version_store"}) {
    GuardProblems problems = check_read_query(sql);
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string& p) { return p.starts_with(kContent); }))
        << sql << " -> " << testing::PrintToString(problems);
  }
}

// A collation gives no weight to characters its sort table does not hold
// (those added to Unicode after it), and a newer one may weigh them as what
// they decompose to: a name is judged in both forms, and a name with a
// character the guard cannot place at all is refused.
TEST(GuardSources, NamesAreJudgedAsTheServerComparesThem) {
  for (const std::string sql : {
           "SELECT * FROM [\u2098TabMzdy]",             // subscript m: dropped, or read as "m"
           "SELECT * FROM dbo.[TabMzdy\u2098]",
           "SELECT * FROM [Tab\u209bMzdy]",              // subscript s
           "SELECT * FROM [\u1d40abMzdy]",               // modifier T: read as "T", or dropped
           "SELECT * FROM [\u1d2cTabMzdy]",              // modifier A
           "SELECT * FROM \"\u209cabMzdy\"",             // subscript t
           "SELECT o.ID FROM TabCisOrg o JOIN [\u2098TabMzdy] m ON m.ID = o.ID",
           "SELECT * FROM [\u1d00TabMzdy]",              // small capital A: no decomposition
           "SELECT * FROM [TabMzdy\U0001F600]",
           "SELECT * FROM [Tab\ue000Mzdy]",              // private use
           "SELECT * FROM [Tab\u0378Mzdy]",              // unassigned
       }) {
    EXPECT_TRUE(refused_somewhere(sql)) << sql;
  }
  const std::string kContent = "systémový objekt, který vydává obsah dat: ";
  const Problems content = {
      {"SELECT name, password_hash FROM sys.[sql_logins\u2098]", "sql_logins"},
      {"SELECT body FROM msdb.dbo.[\u2098sysmail_allitems]", "sysmail_allitems"},
      {"SELECT body FROM msdb.dbo.[sysmail\u1d2c_allitems]", "sysmail_allitems"},
      {"SELECT * FROM sys.[dm_exec_sql_text\u209c](0x01)", "dm_exec_sql_text"},
  };
  expect_problem(kContent, content);
  const std::string kUnplaced = "název se znakem, který Lumra neumí posoudit: ";
  const Problems unplaced = {
      {"SELECT * FROM [\u1d00TabMzdy]", "\u1d00TabMzdy"},
      {"SELECT * FROM dbo.[TabCisOrg\U0001F600]", "TabCisOrg\U0001F600"},
      {"SELECT * FROM [Tab\u0378CisOrg]", "Tab\u0378CisOrg"},
      {"SELECT * FROM [\u0422abCisOrg]", "\u0422abCisOrg"},  // Cyrillic Te
      {"SELECT o.ID FROM [sch\ua7ae].TabCisOrg o", "sch\ua7ae"},
      {"SELECT dbo.[fn\u1d00](1) AS x", "fn\u1d00"},
  };
  expect_problem(kUnplaced, unplaced);
  // Czech, Slovak, German and Polish names read as written.
  const Passing plain = {
      {"SELECT č.Množství, č.[Cena s DPH] FROM TabČíselník č WHERE č.Název LIKE N'Ž%'", {"TabČíselník"}},
      {"SELECT [Číslo účtu] FROM [účetnictví].[TabÚčty] ú", {"účetnictví.TabÚčty"}},
      {"SELECT d.Ďaľší, d.Ľudovít FROM dbo.TabĎalšie d", {"dbo.TabĎalšie"}},
      {"SELECT s.[Straße] FROM [TabStraße] s JOIN TabŁódź l ON l.ID = s.ID", {"TabStraße", "TabŁódź"}},
      {"SELECT z.ID FROM [ＴabCisZam] z", {"TabCisZam"}},
  };
  expect_passing(plain);
}

}  // namespace
}  // namespace lumra
