// Old-style table hints («FROM ChangeLog (NOLOCK)») after the name of a
// table are hints, whatever the name begins with: the table is read and
// judged by the rights. A built-in's name is a call whatever stands in its
// parentheses, and an unqualified call the guard refuses is advised to be
// written with its schema.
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

// Parentheses that hold only table hints, after a name no built-in has, are
// hints: the table is read and judged by the rights, whatever its name
// begins with. Lock hints stay refused there as anywhere.
TEST(GuardOldHints, HintsAfterATableNameAreHints) {
  const Strings tables = {"ChangeLog", "OpenOrders", "JSON_Import", "Vector_Data", "AI_Log",
                          "Regexp_Rules", "SemanticTerms", "String_Values", "Generate_Plan", "[Change Log]"};
  const Strings hints = {"NOLOCK", "READUNCOMMITTED", "READCOMMITTED", "ROWLOCK", "PAGLOCK", "NOWAIT",
                         "READPAST", "SNAPSHOT", "NOEXPAND", "nolock", "[NOLOCK]", "NOLOCK, INDEX(IX_1)"};
  const Strings locks = {"UPDLOCK", "XLOCK", "TABLOCK", "TABLOCKX", "HOLDLOCK", "SERIALIZABLE", "REPEATABLEREAD"};
  for (const std::string& table : tables) {
    std::string read = table.front() == '[' ? table.substr(1, table.size() - 2) : table;
    for (const std::string& hint : hints) {
      const std::pair<std::string, Strings> reads[] = {
          {"SELECT * FROM " + table + " (" + hint + ")", {read}},
          {"SELECT o.Nazev FROM TabCisOrg o JOIN " + table + " (" + hint + ") ON 1 = 1", {"TabCisOrg", read}},
      };
      for (const auto& [sql, refs] : reads) {
        EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
        EXPECT_EQ(refs_of(sql), refs) << sql;
      }
    }
    for (const std::string& lock : locks) {
      std::string sql = "SELECT * FROM " + table + " (" + lock + ")";
      EXPECT_EQ(check_read_query(sql), GuardProblems{"nápověda, která zamyká tabulky: " + lock}) << sql;
      EXPECT_EQ(refs_of(sql), Strings{read}) << sql;
    }
  }
  // A built-in's name is a call whatever stands in its parentheses.
  for (const std::string sql : {"SELECT x.h FROM LOGINPROPERTY (NOLOCK) x", "SELECT * FROM PWDENCRYPT (NOLOCK)",
                                "SELECT x.a FROM GETDATE (NOLOCK) x"}) {
    EXPECT_FALSE(check_read_query(sql).empty()) << sql;
    EXPECT_EQ(refs_of(sql), Strings{}) << sql;
  }
}

// An unqualified call of a name no built-in has stays refused, and the
// refusal says how to write the database's own function: with its schema,
// which the rights then judge like a table.
TEST(GuardOldHints, UnqualifiedCallsAreAdvisedTheirSchema) {
  const std::string kUnknown = "funkce, kterou Lumra nezná: ";
  const std::string kAdvice = " (je-li to funkce databáze, napište ji se schématem, např. dbo.";
  test::expect_problems({
      {"SELECT * FROM OpenOrders(1)", kUnknown + "OpenOrders" + kAdvice + "OpenOrders)"},
      {"SELECT * FROM ChangeLog(NOLOCK, 1) c", kUnknown + "ChangeLog" + kAdvice + "ChangeLog)"},
      {"SELECT o.ID FROM TabCisOrg o CROSS APPLY [Open Orders](o.ID) x",
       kUnknown + "Open Orders" + kAdvice + "[Open Orders])"},
      {"SELECT [a]]b](1) AS x", kUnknown + "a]b" + kAdvice + "[a]]b])"},
      {"SELECT fnCena(o.ID) AS c FROM TabCisOrg o", kUnknown + "fnCena" + kAdvice + "fnCena)"},
      // A built-in or a type's method is no function of the database's own.
      {"SELECT x.a FROM GETDATE() x", kUnknown + "GETDATE"},
      {"SELECT MyType::Create(1) AS x", kUnknown + "MyType::Create"},
  });
  // Written with its schema, the call passes and names the function.
  const std::pair<std::string, std::string> with_schema[] = {
      {"SELECT * FROM dbo.OpenOrders(1)", "dbo.OpenOrders"},
      {"SELECT o.ID FROM TabCisOrg o CROSS APPLY dbo.[Open Orders](o.ID) x", "dbo.Open Orders"},
      {"SELECT dbo.fnCena(o.ID) AS c FROM TabCisOrg o", "dbo.fnCena"},
  };
  for (const auto& [sql, ref] : with_schema) {
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    Strings refs = refs_of(sql);
    EXPECT_NE(std::find(refs.begin(), refs.end(), ref), refs.end()) << sql;
  }
}

}  // namespace
}  // namespace lumra
