#include <gtest/gtest.h>

#include "core/sql_guard.hpp"

namespace lumra {
namespace {

using Strings = std::vector<std::string>;

const std::string kMany = "víc příkazů v jedné dávce";
const std::string kNotSelect = "dotaz nezačíná SELECT ani WITH";

struct ReadCase {
  std::string sql;
  Strings problems;
};

TEST(ReadGuard, ExactProblemLists) {
  const ReadCase cases[] = {
      {"SELECT * FROM TabX", {}},
      {"with x as (select 1 a) select a from x", {}},
      {"/* note */ SELECT 1", {}},
      {"SELECT 1; SELECT 2", {kMany}},
      {"SELECT 1; DELETE FROM t", {kMany, "DELETE"}},
      {"DELETE FROM t", {kNotSelect, "DELETE"}},
      {"", {kNotSelect}},
      {"(SELECT 1)", {kNotSelect}},
      {"SELECT 'DROP TABLE x'", {}},
      {"SELECT [Delete] FROM t", {}},
      {"SELECT Delete FROM t", {"DELETE"}},
      {"SELECT CreatedAt FROM t", {}},
      {"INSERT INTO t VALUES (1)", {kNotSelect, "INSERT", "SELECT INTO"}},
      {"SELECT a INTO b FROM c", {"SELECT INTO"}},
      {"SELECT a INTO [b] FROM c", {"SELECT INTO"}},
      {"SELECT a INTO #b FROM c", {}},
      {"exec sp_who; EXEC SP_WHO", {kMany, kNotSelect, "EXEC", "sp_who"}},
      {"SELECT 'abc", {"neukončený řetězec"}},
      {"SELECT [abc", {"neukončený název v závorkách"}},
      {"SELECT 1 /* x", {"neukončený komentář"}},
      // Order: keywords by first appearance, then system procedures, then SELECT INTO.
      {"SELECT xp_cmdshell, a INTO t FROM c; drop x; Update y; DROP z",
       {kMany, "DROP", "UPDATE", "xp_cmdshell", "SELECT INTO"}},
      {"SELECT sp_ FROM t", {}},
      {"SELECT Sp_Help_X FROM t", {"sp_help_x"}},
      {"select\n1\nGO\nselect 2", {kMany}},
      // GO with CR LF is no separator: the server reads an alias GO and a
      // second SELECT.
      {"SELECT 1\r\nGO\r\nSELECT 2", {kMany}},
      {"SELECTx FROM t", {kNotSelect}},
      {"WITHOUT", {kNotSelect}},
      {"select 1", {}},
      {"SELECT\n1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_read_query(c.sql), c.problems) << c.sql;
}

// Every entry must be refused, and the refusal must name what gave it away.
struct AttackCase {
  std::string sql;
  std::string named;
};

void expect_refused(const AttackCase& c) {
  Strings problems = check_read_query(c.sql);
  EXPECT_NE(std::find(problems.begin(), problems.end(), c.named), problems.end())
      << "query: " << c.sql << "\nproblems: " << ::testing::PrintToString(problems);
}

TEST(ReadGuardAttacks, LineCommentEndsAtLoneCarriageReturn) {
  const AttackCase cases[] = {
      {"SELECT 1 --\rDELETE FROM TabCisOrg", "DELETE"},
      {"SELECT 1 -- x\rEXEC('x')", "EXEC"},
      {"SELECT a -- x\rINTO t FROM c", "SELECT INTO"},
      {"SELECT 1 --\r;SELECT 2", kMany},
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(ReadGuardAttacks, QuotedNameGluedToKeyword) {
  const AttackCase cases[] = {
      {"SELECT 1 AS[a]EXEC('DROP TABLE x')", "EXEC"},
      {"SELECT 1 AS\"a\"EXEC('x')", "EXEC"},
      {"SELECT 1 DELETE[T]", "DELETE"},
      {"SELECT [a]DELETE FROM t", "DELETE"},
      {"SELECT a INTO[t] FROM c", "SELECT INTO"},
      {"SELECT a INTO\"t\" FROM c", "SELECT INTO"},
      {"SELECT 1 AS[a]sp_configure", "sp_configure"},
      {"SELECT 1 [a]UPDATE t SET a = 1", "UPDATE"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// A number runs to where the server's lexer ends it («1EXEC» is the float 1E
// and XEC, «0x1FDELETE» the binary 0x1FDE and LETE); whatever is glued to it
// is refused, and a keyword the lexer sees after it is named as well.
const std::string kGlued = "číslo slepené s tím, co za ním následuje";

TEST(ReadGuardAttacks, NumberGluedToKeyword) {
  const AttackCase cases[] = {
      {"SELECT 1DELETE FROM t", "DELETE"},
      {"SELECT 1.5DELETE FROM t", "DELETE"},
      {"SELECT 1e5DELETE FROM t", "DELETE"},
      {"SELECT 1EDELETE FROM t", kGlued},
      {"SELECT 1EXEC('x')", kGlued},
      {"SELECT 0x1FDELETE FROM t", kGlued},
      {"SELECT 0xDELETE FROM t", kGlued},
      {"SELECT 1.e5EXEC('x')", "EXEC"},
      {"SELECT .5e-3EXEC('x')", "EXEC"},
      {"SELECT $12.5EXEC('x')", "EXEC"},
      {"SELECT 1INTO t FROM c", "SELECT INTO"},
      {"SELECT 1xp_cmdshell 'dir'", "xp_cmdshell"},
      {"SELECT 1SET NOCOUNT ON", "SET"},
  };
  for (const auto& c : cases) expect_refused(c);
}

TEST(ReadGuardAttacks, SecondStatementWithoutSemicolon) {
  const AttackCase cases[] = {
      {"SELECT 1 DECLARE @x int", "DECLARE"},
      {"SELECT 1 SET CONTEXT_INFO 0x01", "SET"},
      {"SELECT 1 IF 1 = 1 SELECT 2", "IF"},
      {"SELECT 1 WHILE 1 = 1 SELECT 2", "WHILE"},
      {"SELECT 1 BEGIN TRAN", "BEGIN"},
      {"SELECT 1 BEGIN TRAN", "TRAN"},
      {"SELECT 1 BEGIN TRANSACTION", "TRANSACTION"},
      {"SELECT 1 COMMIT", "COMMIT"},
      {"SELECT 1 ROLLBACK", "ROLLBACK"},
      {"SELECT 1 SAVE TRAN s", "SAVE"},
      {"SELECT 1 WAITFOR DELAY '00:01:00'", "WAITFOR"},
      {"SELECT 1 DBCC CHECKDB", "DBCC"},
      {"SELECT 1 KILL 55", "KILL"},
      {"SELECT 1 USE master", "USE"},
      {"SELECT 1 USE hint", "USE"},
      {"SELECT 1 USE [HINT]", "USE"},
      {"SELECT 1 OPTION (USE master)", "USE"},
      {"SELECT 1 SETUSER 'sa'", "SETUSER"},
      {"SELECT 1 REVERT", "REVERT"},
      {"SELECT 1 WRITETEXT t.c @p 'x'", "WRITETEXT"},
      {"SELECT 1 UPDATETEXT t.c @p 0 NULL 'x'", "UPDATETEXT"},
      {"SELECT 1 READTEXT TabCisZam.Heslo @p 0 0", "READTEXT"},
      {"SELECT 1 PRINT 'x'", "PRINT"},
      {"SELECT 1 RAISERROR('x', 16, 1)", "RAISERROR"},
      {"SELECT 1 GOTO l", "GOTO"},
      {"SELECT 1 RETURN", "RETURN"},
      {"SELECT 1 OPEN SYMMETRIC KEY k DECRYPTION BY PASSWORD = 'p'", "OPEN"},
      {"SELECT 1 CLOSE c", "CLOSE"},
      {"SELECT 1 DEALLOCATE c", "DEALLOCATE"},
      {"SELECT 1 DISABLE TRIGGER t ON DATABASE", "TRIGGER"},
      {"SELECT 1 CHECKPOINT", "CHECKPOINT"},
      {"SELECT 1 RECEIVE * FROM q", "RECEIVE"},
      {"SELECT 1 SEND ON CONVERSATION @h ('x')", "SEND"},
      {"SELECT 1 BREAK", "BREAK"},
      {"SELECT 1 CONTINUE", "CONTINUE"},
      {"SELECT 1 ADD SIGNATURE TO dbo.p BY CERTIFICATE c", "ADD"},
      {"SELECT 1 ADD SENSITIVITY CLASSIFICATION TO dbo.TabCisZam.Plat WITH (LABEL = 'x')", "ADD"},
      {"SELECT 1 END CONVERSATION 'x' WITH CLEANUP", "CONVERSATION"},
      {"SELECT 1 MOVE CONVERSATION 'x' TO 'y'", "CONVERSATION"},
      {"SELECT 1 -- x\nDECLARE @x int", "DECLARE"},
      {"SELECT 1 {call dbo.epx_Lumra_UseCase_X(1)}", "CALL"},
      {"SELECT 1 { ?= CALL dbo.AnyProcedure }", "CALL"},
      {"SELECT 1 {/* c */call p}", "CALL"},
      {"WITH a AS (SELECT 1 x) SELECT * FROM a SET ROWCOUNT 0", "SET"},
  };
  for (const auto& c : cases) expect_refused(c);
  EXPECT_EQ(check_read_query("SELECT 1 WAITFOR DELAY '00:01:00'"), Strings{"WAITFOR"});
  EXPECT_EQ(check_read_query("SELECT 1 begin tran"), (Strings{"BEGIN", "TRAN"}));
  EXPECT_EQ(check_read_query("SELECT 1 DELETE t SET x = 1"), (Strings{"DELETE", "SET"}));
}

TEST(ReadGuardAttacks, OtherRoutesToWrites) {
  const AttackCase cases[] = {
      {"SELECT 1\nGO\nDROP TABLE x", kMany},
      {"SELECT 1; EXEC('x')", kMany},
      {"SELECT * FROM OPENROWSET('SQLNCLI', 'x', 'y')", "OPENROWSET"},
      {"SELECT * FROM OPENQUERY(srv, 'x')", "OPENQUERY"},
      {"SELECT 1 MERGE t USING s ON 1 = 1 WHEN MATCHED THEN DELETE;", "MERGE"},
      {"SELECT 1 TRUNCATE TABLE t", "TRUNCATE"},
      {"SELECT 1 EXECUTE AS LOGIN = 'sa'", "EXECUTE"},
      {"SELECT 1 BACKUP DATABASE d TO DISK = 'x'", "BACKUP"},
      {"SELECT 1 GRANT SELECT ON t TO u", "GRANT"},
      {"SELECT 1 SHUTDOWN", "SHUTDOWN"},
      {"SELECT 1 exec master..xp_cmdshell 'dir'", "xp_cmdshell"},
      {"SELECT 1 /* a */EXEC/* b */('x')", "EXEC"},
  };
  for (const auto& c : cases) expect_refused(c);
  // Keywords are ASCII: a word that only reads as one (the Kelvin sign
  // folds to k) is refused for what it is.
  EXPECT_EQ(check_read_query("SELECT 1 REVO\xe2\x84\xaa" "E x"), Strings{"slovo, které jen vypadá jako ASCII"});
  // Characters no code can hold are refused; INTO before a name still counts.
  const std::string kStray = "znak, který do kódu SQL nepatří";
  EXPECT_EQ(check_read_query("SELECT a INTO\xc2\xa0t FROM c"), (Strings{"SELECT INTO", kStray}));
  EXPECT_EQ(check_read_query("SELECT a INTO čtenář FROM c"), Strings{"SELECT INTO"});
  EXPECT_EQ(check_read_query(std::string("SELECT a INTO\0t FROM c", 22)),
            (Strings{"SELECT INTO", "znak NUL (ovladač by poslal jen text před ním)"}));
  EXPECT_EQ(check_read_query("SELECT a INTO\xe2\x80\x8bt FROM c"), (Strings{"SELECT INTO", kStray}));  // zero-width space
}

// ODBC drivers rewrite {...} escapes before the server sees the text (and
// FreeTDS does not nest comments), so braces outside literals and quoted
// names, and nested comments, are refused; the escapes with them.
TEST(ReadGuardAttacks, DriverEscapesAndNestedComments) {
  const std::string kBraces = "složené závorky mimo řetězec";
  const AttackCase cases[] = {
      {"SELECT {fn CURDATE()}, {d '2024-01-31'}, {ts '2024-01-31 10:00:00'} AS d FROM TabX", kBraces},
      {"SELECT * FROM {oj TabA LEFT OUTER JOIN TabB ON TabA.ID = TabB.ID}", kBraces},
      {"SELECT * FR{}OM TabCisZam", kBraces},
      {"SELECT 1 -- }", kBraces},
      {"SELECT 1 /* { */", kBraces},
      {"SELECT 1 /* /* */ */", "vnořený komentář"},
  };
  for (const auto& c : cases) expect_refused(c);
  EXPECT_EQ(check_read_query("SELECT N'{\"a\": 1}' AS j, '}' AS k, [{x}] FROM TabX"), Strings{});
}

TEST(ReadGuard, LegitimateQueriesPass) {
  const std::string cases[] = {
      "WITH a AS (SELECT 1 x), b AS (SELECT x FROM a) SELECT * FROM b",
      "WITH r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 10) SELECT n FROM r OPTION (MAXRECURSION 20)",
      "SELECT ROW_NUMBER() OVER (PARTITION BY a ORDER BY b DESC) AS rn,\n"
      "  SUM(c) OVER (ORDER BY d ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS s\nFROM TabX",
      "SELECT * FROM TabX ORDER BY ID OFFSET 10 ROWS FETCH NEXT 20 ROWS ONLY",
      "SELECT * FROM TabA a CROSS APPLY (SELECT TOP 1 * FROM TabB b WHERE b.ID = a.ID ORDER BY b.D DESC) x "
      "OUTER APPLY dbo.fn(a.ID) f",
      "SELECT CASE WHEN a > 1 THEN 'x' WHEN a IS NULL THEN NULL ELSE 'y' END AS k FROM TabX",
      "SELECT ID, Nazev FROM TabX FOR JSON PATH, ROOT('data')",
      "SELECT ID AS '@id', Nazev FROM TabX FOR XML PATH('r'), ROOT('x'), TYPE",
      "SELECT 'DELETE FROM x; DROP TABLE y; EXEC sp_who' AS t",
      "SELECT N'INTO tabulka' AS t, '--' AS u, '/*' AS v",
      "SELECT 1 AS x -- DELETE everything\n/* EXEC sp_who; SET x = 1; GO */ FROM TabX",
      "SELECT [Delete], [Set], [Use], \"Begin\", [Into x] FROM TabX",
      "SELECT * FROM TabX OPTION (USE HINT ('DISABLE_OPTIMIZER_ROWGOAL'))",
      "SELECT * FROM TabX OPTION (RECOMPILE, USE HINT('FORCE_LEGACY_CARDINALITY_ESTIMATION'))",
      "SELECT * FROM TabX OPTION (MAXDOP 1, use plan N'<ShowPlanXML/>')",
      "SELECT * FROM TabX WITH (NOLOCK) WHERE ID IN (1, 2, 3)",
      "SELECT CreatedAt, UpdatedBy, Deleted_, IsSet, Settings, Beginning, Opened, UseCount, Printed, IfNull_ FROM t",
      "SELECT 1e5, 1.5E-3, 0x1F, $10.5, 1., .5, 12 FROM TabX",
      "SELECT TOP (10) PERCENT * FROM TabX",
      "SELECT * FROM TabX t WHERE EXISTS (SELECT 1 FROM TabY y WHERE y.ID = t.ID)",
      "SELECT * FROM (SELECT a, b, c FROM TabX) s PIVOT (SUM(c) FOR b IN ([x], [y])) p",
      "SELECT Název FROM TabČíselník WHERE Název LIKE N'%ř%'",
      "SELECT IIF(a = 1, 'x', 'y'), CONVERT(varchar(10), GETDATE(), 104), TRY_CAST(b AS int) FROM TabX",
      "SELECT a FROM TabX UNION ALL SELECT a FROM TabY EXCEPT SELECT a FROM TabZ",
      "SELECT STRING_AGG(Nazev, ', ') WITHIN GROUP (ORDER BY Nazev) FROM TabX",
      "SELECT 1;",
      ";WITH a AS (SELECT 1 x) SELECT x FROM a",
      "SELECT a INTO #t FROM c",
      "SELECT COUNT(*) FROM TabX GROUP BY a HAVING COUNT(*) > 1 ORDER BY 1 DESC",
      "SELECT @@ROWCOUNT, @@SPID, SYSDATETIME()",
      "SELECT * FROM sys.objects o JOIN INFORMATION_SCHEMA.TABLES t ON t.TABLE_NAME = o.name",
      "select\r\n  a\r\nfrom TabX\r\n",
      "SELECT * FROM TabX FOR SYSTEM_TIME AS OF '2024-01-01'",
      "SELECT * FROM CONTAINSTABLE(TabX, *, 'x') k",
      "SELECT DATEADD(day, -1, GETDATE()) AS vcera, DATEDIFF(ss, a, b) FROM TabX",
      "SELECT conversation_handle, AddedAt FROM sys.conversation_endpoints",
      "SELECT a FROM TabX WHERE b BETWEEN 1 AND 2 AND c NOT LIKE 'x%' ESCAPE '\\'",
      "SELECT 1 AS [a]]b], 2 AS \"c\"\"d\"",
      "SELECT[a]FROM[TabX]",
      "SELECT [call], call FROM TabX",
      "SELECT TOP (SELECT COUNT(*) / 10 FROM TabX) a FROM TabX ORDER BY a",
      "SELECT a, COUNT(*) FROM TabX GROUP BY a WITH ROLLUP",
      "SELECT a, b, COUNT(*) FROM TabX GROUP BY a, b WITH CUBE",
      "SELECT TOP (5) WITH TIES a FROM TabX ORDER BY a",
      "SELECT TOP 10 PERCENT (SELECT MAX(b) FROM TabY) AS m FROM TabX",
      "SELECT IIF((SELECT COUNT(*) FROM TabY) > 0, 1, 0) AS k, dbo.fn((SELECT 1)) AS f",
      "SELECT a FROM TabX WHERE b > ALL (SELECT b FROM TabY) AND c = ANY (SELECT c FROM TabZ)",
      "SELECT a FROM TabX ORDER BY (SELECT NULL) OFFSET 0 ROWS",
  };
  for (const auto& sql : cases) EXPECT_EQ(check_read_query(sql), Strings{}) << sql;
}

TEST(ForbiddenOperations, ScansTheGivenText) {
  EXPECT_EQ(forbidden_operations("select 1 drop x drop y"), Strings{"DROP"});
  EXPECT_EQ(forbidden_operations("execute x exec y"), (Strings{"EXECUTE", "EXEC"}));
  EXPECT_EQ(forbidden_operations("SELECT sp_a, SP_A, xp_b"), (Strings{"sp_a", "xp_b"}));
  EXPECT_EQ(forbidden_operations("DECLARE @x int SET @x = 1"), Strings{});
  EXPECT_EQ(statement_keywords("DECLARE @x int SET @x = 1 DELETE"), (Strings{"DECLARE", "SET"}));
  EXPECT_EQ(drop_exec_words({"EXEC", "DROP", "EXECUTE", "exec"}), (Strings{"DROP", "exec"}));
  EXPECT_EQ(scan_text("SELECT 1 AS[a]EXEC/*c*/'x'\"q\""), "SELECT 1 AS x EXEC '' x ");
  EXPECT_EQ(scan_text("SELECT [a"), std::nullopt);
}

// ------------------------------------------------------------- write guard

struct WriteCase {
  std::string sql;
  std::expected<std::string, std::string> answer;
};

std::unexpected<std::string> refused(std::string s) { return std::unexpected(std::move(s)); }

TEST(WriteGuard, Answers) {
  const std::string kForm = "Zápis musí mít tvar EXEC dbo.epx_Lumra_… — tenhle ho nemá.";
  const std::string kParams = "Parametry zápisu musí být tvaru @Parametr = hodnota.";
  const std::string kStray = "V zápisové dávce je příkaz, který tam nepatří.";
  const WriteCase cases[] = {
      {"EXEC dbo.epx_Lumra_UseCase_X @A = 1, @B = N'text', @C = @out OUTPUT, @D = NULL, @E = -2.5",
       "epx_Lumra_UseCase_X"},
      {"execute EPX_LUMRA_X", "EPX_LUMRA_X"},
      {"DECLARE @r nvarchar(max); EXEC epx_Lumra_X @Out = @r OUTPUT; SELECT @r AS Vysledek", "epx_Lumra_X"},
      {"DECLARE @a int, @b decimal(18, 2);\nEXEC epx_Lumra_X @A = @a OUT, @B = 'x;y';\n"
       "SELECT @a AS A, @b AS B",
       "epx_Lumra_X"},
      // The server gets the batch whole: GO lines are text it would run.
      {"DECLARE @a int, @b decimal(18, 2)\nGO\nEXEC epx_Lumra_X @A = @a OUT, @B = 'x;y'\nGO\n"
       "SELECT @a AS A, @b AS B",
       refused(kStray)},
      {"EXEC epx_Lumra_X @Text = N'DROP TABLE x; EXEC sp_who'", "epx_Lumra_X"},
      {"EXEC dbo.epx_Lumra_X; EXEC dbo.epx_Lumra_Y", refused("Zápis musí být právě jedno EXEC procedury (nalezeno 2).")},
      {"DECLARE @r int", refused("Zápis musí být právě jedno EXEC procedury (nalezeno 0).")},
      {"", refused("Zápis musí být právě jedno EXEC procedury (nalezeno 0).")},
      {"EXEC [dbo].[epx_Lumra_X]", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'x'.")},
      {"EXEC dbo.sp_who", refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'sp_who'.")},
      {"EXEC @rc = dbo.epx_Lumra_X", refused(kForm)},
      {"EXEC dbo.epx_Lumra_X 1, 2", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1,", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1,5", refused(kParams)},
      {"DECLARE @x int = 5; EXEC dbo.epx_Lumra_X @A = @x", refused(kStray)},
      {"EXEC dbo.epx_Lumra_X @Update = 1", refused("Zápisová dávka obsahuje nepovolené operace: UPDATE.")},
      {"EXEC dbo.epx_Lumra_X @A = 'x'; SELECT a INTO b FROM c", refused(kStray)},
      {"execfoo", refused(kForm)},
      {"SEL\xc4\x8d 1", refused(kStray)},
      {"EXEC dbo.epx_Lumra_X @A = 'abc", refused("Zápisová dávka má vadný tvar (neukončený řetězec).")},
      {"EXEC dbo.epx_Lumra_X /* x", refused("Zápisová dávka má vadný tvar (neukončený komentář).")},
      // A lone CR ends the line comment: what follows is part of the parameter list.
      {"EXEC dbo.epx_Lumra_X @A = 1 --\rDROP TABLE t", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1\rDROP TABLE t", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1DELETE", refused(kParams)},
      {"EXEC dbo.epx_Lumra_X @A = 1\n", "epx_Lumra_X"},
      {"EXEC dbo.epx_Lumra_X @A = N'x'SET @y = 1", refused(kParams)},
      {"SELECT @r AS x DELETE FROM t; EXEC epx_Lumra_X", refused(kStray)},
      {"DECLARE @t TABLE (a int); EXEC epx_Lumra_X", refused(kStray)},
      {"EXEC epx_Lumra_X @A = @b OUTPUT OUTPUT", refused(kParams)},
      {"EXEC epx_Lumra_X @A = [x]", refused(kParams)},
      {"EXEC epx_Lumra_X @A = @b, @Drop = 1", refused("Zápisová dávka obsahuje nepovolené operace: DROP.")},
      {"EXEC epx_Lumra_X @A = 1, @xp_b = 2", refused("Zápisová dávka obsahuje nepovolené operace: xp_b.")},
  };
  for (const auto& c : cases) EXPECT_EQ(check_write_batch(c.sql), c.answer) << c.sql;
}

}  // namespace
}  // namespace lumra
