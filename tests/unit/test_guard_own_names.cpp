// The names a read defines for itself (CTEs, table and column aliases,
// derived tables and their columns) are no objects where they stand for
// their definitions, whatever they are called and in whatever script: the
// rules for objects (stores of content, characters the guard cannot place,
// the rights) judge only names that can name an object, resolved as the
// server resolves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sql_guard.hpp"
#include "support/guard_checks.hpp"

namespace lumra {
namespace {

using Strings = std::vector<std::string>;
using test::refs_of;

// `text` with every "{n}" replaced by `name`.
std::string with_name(std::string text, const std::string& name) {
  for (std::size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + name.size())) {
    text.replace(at, 3, name);
  }
  return text;
}

// A name as written and as the extraction answers it.
struct Name {
  std::string written;
  std::string read;
};

// Names of system stores and of built-ins, and names in many scripts and
// signs: bare where T-SQL takes them bare, else delimited.
const std::vector<Name>& names() {
  static const std::vector<Name> all = {
      {"sql_logins", "sql_logins"},
      {"[conflict_count]", "conflict_count"},
      {"\"sysmail_allitems\"", "sysmail_allitems"},
      {"cdc", "cdc"},
      {"log", "log"},
      {"messages", "messages"},
      {"fn_dblog", "fn_dblog"},
      {"[dm_exec_sql_text]", "dm_exec_sql_text"},
      {"[Tržby €]", "Tržby €"},
      {"[Plocha m²]", "Plocha m²"},
      {"[📊 Přehled]", "📊 Přehled"},
      {"[→ ↑ ✓]", "→ ↑ ✓"},
      {"[Отчёт]", "Отчёт"},
      {"Отчёт", "Отчёт"},
      {"[数据]", "数据"},
      {"数据", "数据"},
      {"\"Ωμέγα\"", "Ωμέγα"},
      {"[العربية]", "العربية"},
      {"[a]]b ]", "a]b"},
  };
  return all;
}

// Every kind of name a read defines for itself, used where it stands for
// its definition; each read passes and names only its real tables.
TEST(GuardOwnNames, NamesAReadDefinesAreNoObjects) {
  const std::pair<std::string, Strings> reads[] = {
      // CTEs: used once, twice, in a subquery, recursively, by a later CTE.
      {"WITH {n} AS (SELECT Nazev FROM TabCisOrg) SELECT * FROM {n}", {"TabCisOrg"}},
      {"WITH {n} AS (SELECT 1 AS a) SELECT x.a FROM {n} AS x WHERE x.a IN (SELECT a FROM {n})", {}},
      {"WITH {n} (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM {n} WHERE n < 5) SELECT n FROM {n}", {}},
      {"WITH a AS (SELECT 1 AS x), {n} AS (SELECT x FROM a) SELECT * FROM {n} JOIN TabCisOrg o ON o.ID = 1",
       {"TabCisOrg"}},
      {"WITH {n} AS (SELECT 1 AS a) SELECT a FROM {n} UNION ALL SELECT a FROM {n}", {}},
      // Column lists of CTEs and derived tables, VALUES lists.
      {"WITH c ({n}) AS (SELECT Nazev FROM TabCisOrg) SELECT {n} FROM c ORDER BY {n}", {"TabCisOrg"}},
      {"SELECT d.{n} FROM (SELECT Nazev FROM TabCisOrg) AS d ({n})", {"TabCisOrg"}},
      {"SELECT {n}.{n} FROM (VALUES (1), (2)) AS {n} ({n})", {}},
      // Aliases of tables and derived tables, with and without AS, with hints.
      {"SELECT {n}.Nazev FROM TabCisOrg AS {n}", {"TabCisOrg"}},
      {"SELECT {n}.Nazev FROM TabCisOrg {n} WITH (NOLOCK)", {"TabCisOrg"}},
      {"SELECT {n}.Nazev FROM TabCisOrg {n} (NOLOCK) JOIN TabCisZam z ON z.ID = {n}.ID", {"TabCisOrg", "TabCisZam"}},
      {"SELECT {n}.a FROM (SELECT 1 AS a) {n}", {}},
      {"SELECT s.value FROM TabCisOrg o CROSS APPLY STRING_SPLIT(o.Nazev, ',') AS {n} JOIN TabCisZam z ON 1 = 1",
       {"TabCisOrg", "TabCisZam"}},
      // Column aliases: AS, bare, name = expression, used in ORDER BY.
      {"SELECT o.Nazev AS {n} FROM TabCisOrg o ORDER BY {n}", {"TabCisOrg"}},
      {"SELECT o.Nazev {n}, COUNT(*) OVER () AS n FROM TabCisOrg o", {"TabCisOrg"}},
      {"SELECT {n} = o.Nazev FROM TabCisOrg o ORDER BY {n} DESC", {"TabCisOrg"}},
      {"SELECT x.{n} FROM (SELECT COUNT(*) AS {n} FROM TabCisOrg) x", {"TabCisOrg"}},
  };
  for (const auto& [read, tables] : reads) {
    for (const Name& n : names()) {
      std::string sql = with_name(read, n.written);
      EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
      EXPECT_EQ(refs_of(sql), tables) << sql;
    }
  }
  // A column alias written as a literal is no name at all.
  for (const std::string sql : {"SELECT o.Nazev 'sql_logins' FROM TabCisOrg o",
                                "SELECT 'Tržby €' = o.Nazev FROM TabCisOrg o"}) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
  }
}

// Where a name cannot stand for the read's own definition, it names an
// object of the database, also when the read defines the same name: with a
// schema or any dotted part, beyond its statement, before its definition,
// with hints or arguments, as a row-set built-in's table, spelled otherwise,
// or as a table where only an alias was defined.
TEST(GuardOwnNames, WhereNoDefinitionReachesTheNameIsAnObject) {
  const std::pair<std::string, std::string> reads[] = {
      {"WITH {n} AS (SELECT 1 AS a) SELECT * FROM dbo.{n}", "dbo.{r}"},
      {"WITH {n} AS (SELECT 1 AS a) SELECT * FROM ..{n}", "{r}"},
      {"WITH {n} AS (SELECT 1 AS a) SELECT a FROM {n} SELECT * FROM {n}", "{r}"},
      {"WITH {n} AS (SELECT 1 AS a) SELECT 1 AS a; SELECT * FROM {n}", "{r}"},
      {"WITH x AS (SELECT * FROM {n}), {n} AS (SELECT 1 AS a) SELECT * FROM x", "{r}"},
      {"WITH {n} AS (SELECT 1 AS a) SELECT * FROM {n} (NOLOCK)", "{r}"},
      {"WITH {n} AS (SELECT 1 AS a) SELECT * FROM dbo.{n} (NOLOCK)", "dbo.{r}"},
      {"WITH {n} AS (SELECT 1 AS a) SELECT k.[KEY] FROM CONTAINSTABLE({n}, *, N'x') k", "{r}"},
      {"SELECT * FROM (SELECT 1 AS a) AS {n} CROSS JOIN {n}", "{r}"},
      {"SELECT {n}.Nazev FROM TabCisOrg AS {n} JOIN {n} ON 1 = 1", "{r}"},
  };
  for (const auto& [read, ref] : reads) {
    for (const Name& n : names()) {
      std::string sql = with_name(read, n.written);
      std::string expected = ref;
      expected.replace(expected.find("{r}"), 3, n.read);
      Strings refs = refs_of(sql);
      // A built-in's name before "(" (LOG) is a call, which the guard refuses.
      bool builtin_call = read.find("FROM {n} (") != std::string::npos && n.written == "log";
      if (builtin_call) {
        EXPECT_FALSE(check_read_query(sql).empty()) << sql;
        continue;
      }
      EXPECT_NE(std::find(refs.begin(), refs.end(), expected), refs.end())
          << sql << " names only " << testing::PrintToString(refs);
    }
  }
  // Only the exact spelling is surely the CTE (the collation may tell case).
  for (const std::string sql : {"WITH sql_logins AS (SELECT 1 AS a) SELECT * FROM SQL_LOGINS",
                                "WITH [Tržby €] AS (SELECT 1 AS a) SELECT * FROM [TRŽBY €]"}) {
    EXPECT_FALSE(check_read_query(sql).empty()) << sql;
  }
}

// The rules for objects still judge every name that names one, with the
// message of each, also beside a definition of the same name.
TEST(GuardOwnNames, ObjectsNamedBesideOwnNamesAreJudged) {
  const std::string kContent = "systémový objekt, který vydává obsah dat: ";
  const std::string kUnplaced = "název se znakem, který Lumra neumí posoudit: ";
  test::expect_problems({
      {"WITH sql_logins AS (SELECT 1 AS a) SELECT name, password_hash FROM sys.sql_logins", kContent + "sql_logins"},
      {"SELECT sql_logins.name FROM sys.sql_logins AS sql_logins", kContent + "sql_logins"},
      {"WITH a AS (SELECT name FROM sql_logins), sql_logins AS (SELECT 1 AS name) SELECT * FROM a",
       kContent + "sql_logins"},
      {"WITH cdc AS (SELECT 1 AS a) SELECT cdc.a FROM cdc.dbo_TabMzdy_CT AS cdc", kContent + "cdc"},
      {"SELECT conflict_x.a FROM dbo.conflict_dbo_TabMzdy AS conflict_x", kContent + "conflict_dbo_tabmzdy"},
      {"SELECT x.a FROM TabCisOrg AS sysjobhistory CROSS JOIN msdb.dbo.sysjobhistory x", kContent + "sysjobhistory"},
      {"WITH [Tržby €] AS (SELECT 1 AS a) SELECT * FROM dbo.[Tržby €]", kUnplaced + "Tržby €"},
      {"SELECT * FROM (SELECT 1 AS a) AS [Данные] CROSS JOIN [Данные]", kUnplaced + "Данные"},
      {"SELECT [数据].a FROM [数据] AS [数据]", kUnplaced + "数据"},
      {"SELECT ж.a FROM Ж AS ж", kUnplaced + "Ж"},
      {"SELECT * FROM [##Kopie] AS k", "globální dočasná tabulka, kterou vidí všechna sezení: ##Kopie"},
      {"SELECT * INTO [##Kopie] FROM TabCisOrg", "globální dočasná tabulka, kterou vidí všechna sezení: ##Kopie"},
      // A dotted name outside the sources the scan knows is judged all the
      // same, unless its first part is a name the read gives a source.
      {"SELECT p.x FROM PREDICT(MODEL = @m, [DATA] = sys.sql_logins AS d) WITH (x float) AS p",
       kContent + "sql_logins"},
      {"SELECT o.Nazev FROM TabCisOrg AS o WHERE EXISTS (SELECT 1 WHERE sys.sql_logins.name = o.Nazev)",
       kContent + "sql_logins"},
  });
}

}  // namespace
}  // namespace lumra
