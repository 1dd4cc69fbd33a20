#include "core/db_prava.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deployment.hpp"

namespace lumra {
namespace {

std::string odbc_text(const std::string& function, const std::string& state, const std::string& native,
                      const std::string& message) {
  return "ODBC emitted an error calling '" + function + "':\nState: " + state + ", Native error: " + native +
         ", Message: " + message;
}

TEST(ClassifyError, StageFromSqlstateOrNativeError) {
  struct Case {
    std::string failure;
    ErrorStage stage;
  };
  const std::vector<Case> cases = {
      {odbc_text("SQLFetch", "08S01", "0", "Communication link failure"), ErrorStage::Lost},
      {odbc_text("SQLExecDirect", "HYT00", "0", "Timeout expired"), ErrorStage::Lost},
      {odbc_text("SQLExecDirect", "hyt00", "0", "lower case is upper-cased"), ErrorStage::Lost},
      {odbc_text("SQLExecDirect", "42S02", "208", "Invalid object name 'x'."), ErrorStage::Answered},
      {odbc_text("SQLExecDirect", "42000", "0", "a state decides before the number"), ErrorStage::Answered},
      {odbc_text("SQLExecDirect", "HY000", "0", "HY but not HYT"), ErrorStage::Answered},
      {"State:   08001, Native error: 0", ErrorStage::Lost},                       // blanks before the state
      {"State: 4200, Native error: 0", ErrorStage::Lost},                          // 4 characters: no state
      {"State: 4200, Native error: 50000", ErrorStage::Answered},                  // … the number decides
      {"State: 420000, Native error: 0", ErrorStage::Lost},                        // 6 characters: no state
      {"ODBC emitted an error calling 'SQLFetch':\nNo Diagnostics available.", ErrorStage::Lost},
      {"Native error: 229", ErrorStage::Answered},
      {"Native error: -1", ErrorStage::Answered},
      {"Native error: 0", ErrorStage::Lost},
      {"State: State: 08S01", ErrorStage::Lost},  // the part up to the next "State:" is empty: no state, no number
  };
  for (const auto& c : cases) {
    DbError e = classify_error("SQL", c.failure);
    EXPECT_EQ(e.message, "SQL: " + c.failure);
    EXPECT_EQ(e.stage, c.stage) << c.failure;
  }
}

TEST(ParseNativeError, Table) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"State: 42000, Native error: 229, Message: x", 229},
      {"Native error:18456", 18456},
      {"Native error: \t -5, Message", -5},
      {"Native error: 0", 0},
      {"Native error: 9223372036854775807", INT64_MAX},
      {"Native error: -9223372036854775808", INT64_MIN},
      {"Native error: 9223372036854775808", std::nullopt},  // overflow
      {"Native error: -", std::nullopt},
      {"Native error: 12-3", std::nullopt},
      {"Native error: --3", std::nullopt},
      {"Native error: , Message", std::nullopt},
      {"no number here", std::nullopt},
      {"Native error: 7 Native error: 8", 7},  // the first one counts
      {"Native error: Native error: 8", std::nullopt},
      {"Native error: +5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_native_error(c.text), c.expected) << c.text;
}

std::string hint() {
  return " Práva nastavuje správce SQL Serveru – co Lumra potřebuje, je popsané na " +
         std::string(deployment::permission_doc_url) + ".";
}

TEST(PermissionErrorText, Sentences) {
  struct Case {
    std::string native;
    std::string message;
    std::optional<std::string> sentence;
  };
  const std::string general = "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru potřebné právo.";
  const std::vector<Case> cases = {
      {"229", "[FreeTDS][SQL Server]The SELECT permission was denied on the object 'Tabx', database 'db', schema 'dbo'.",
       "Účet, kterým Lumra čte z databáze, nemá na SQL Serveru právo číst tabulku „Tabx“."},
      {"229", "[FreeTDS][SQL Server]The EXECUTE permission was denied on the object 'epx_Lumra_X', database 'db'.",
       "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru právo spouštět proceduru „epx_Lumra_X“."},
      {"229", "The UPDATE permission was denied on the object ' Tabx ', database 'db'.",
       "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru právo UPDATE na objekt „Tabx“."},
      // 230 names a column first; the object is what follows the word object.
      {"230", "The SELECT permission was denied on the column 'Heslo' of the object 'TabUziv', database 'db'.",
       "Účet, kterým Lumra čte z databáze, nemá na SQL Serveru právo číst tabulku „TabUziv“."},
      {"262", "CREATE TABLE permission denied in database 'db'.", general},
      {"229", "The Select permission was denied on the object 'Tabx'.", general},  // not upper case
      {"229", "The SELECT permission was denied on the object 'Tabx", general},   // no closing quote
      {"229", "The SELECT permission was denied on the object '  '.", general},   // empty object
      {"208", "Invalid object name 'Tabx'.", std::nullopt},
      {"0", "The SELECT permission was denied on the object 'Tabx'.", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string message = "SQL: " + odbc_text("SQLExecDirect", "42000", c.native, c.message);
    auto text = permission_error_text(message);
    if (!c.sentence) {
      EXPECT_FALSE(text) << c.message;
      continue;
    }
    ASSERT_TRUE(text) << c.message;
    EXPECT_EQ(*text, *c.sentence + hint()) << c.message;
  }
}

TEST(PermissionErrorText, PlaceholdersInTheObjectAreNotRescanned) {
  auto text = permission_error_text(
      "Native error: 229, Message: The ALTER permission was denied on the object '{pravo}'.");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru právo ALTER na objekt „{pravo}“."));
}

TEST(RowText, GeneralRendering) {
  EXPECT_EQ(render_row_text({"a", "b"}, {{"1", ""}}, false), "a\tb\n1\t\n");
  EXPECT_EQ(render_row_text({"v"}, {{"x\ty\nz\r\nw\rv"}}, false), "v\nx y z w v\n");
  EXPECT_EQ(render_row_text({"h\tx", "c\r\nd"}, {{"1", "2"}}, false), "h x\tc d\n1\t2\n");
  EXPECT_EQ(render_row_text({"a"}, {{"\r\r\n\n"}}, false), "a\n   \n");  // CR, CR LF, LF: three blanks
  EXPECT_EQ(render_row_text({"t"}, {{"žluťoučký kůň 😀"}}, false), "t\nžluťoučký kůň 😀\n");
}

TEST(RowText, OdpovedKeepsLineBreaks) {
  EXPECT_EQ(render_row_text({"odpoved"}, {{"a\r\nb"}}, false), "odpoved\na\nb\n");
  EXPECT_EQ(render_row_text({"ODPOVED"}, {{"a\rb\tc\nd"}}, false), "ODPOVED\na\nb c\nd\n");
  EXPECT_EQ(render_row_text({"OdPoVeD"}, {{"x\r\n"}, {"y"}}, false), "OdPoVeD\nx\n\ny\n");
  // Two columns, or another name, use the general rendering.
  EXPECT_EQ(render_row_text({"odpoved", "b"}, {{"a\r\nb", "c"}}, false), "odpoved\tb\na b\tc\n");
  EXPECT_EQ(render_row_text({"odpovedi"}, {{"a\nb"}}, false), "odpovedi\na b\n");
  EXPECT_EQ(render_row_text({"odpověd"}, {{"a\nb"}}, false), "odpověd\na b\n");
}

TEST(RowText, EmptyAndLimitNote) {
  EXPECT_EQ(render_row_text({"a"}, {}, false), "Dotaz nevrátil žádný výsledek.");
  EXPECT_EQ(render_row_text({}, {}, false), "Dotaz nevrátil žádný výsledek.");
  EXPECT_EQ(render_row_text({"a"}, {{"1"}}, true), "a\n1\n... (limit 500 řádků)\n");
}

TEST(RowText, UnpairedSurrogatesBecomeReplacementCharacters) {
  RowText text({u"a"});
  const char16_t lone_high[] = {u'x', 0xD83D, u'y'};
  text.add_value(std::u16string_view(lone_high, 3));
  text.end_row();
  const char16_t lone_low[] = {0xDE00};
  text.add_value(std::u16string_view(lone_low, 1));
  text.end_row();
  const char16_t high_at_end[] = {u'z', 0xD83D};
  text.add_value(std::u16string_view(high_at_end, 2));
  text.end_row();
  EXPECT_EQ(std::move(text).finish(), "a\nx\xEF\xBF\xBDy\n\xEF\xBF\xBD\nz\xEF\xBF\xBD\n");
}

TEST(RunSqlResult, CompactJsonInKeyOrder) {
  EXPECT_EQ(RunSqlResult::success("a\tb\n1\t2\n").to_json(),
            R"({"result":"a\tb\n1\t2\n","error":null,"error_stage":null,"refusal":false})");
  EXPECT_EQ(RunSqlResult::failure("SQL: chyba „x“", ErrorStage::Answered, false).to_json(),
            R"({"result":"","error":"SQL: chyba „x“","error_stage":"answered","refusal":false})");
  EXPECT_EQ(RunSqlResult::failure("x", ErrorStage::NotSent, true).to_json(),
            R"({"result":"","error":"x","error_stage":"not_sent","refusal":true})");
  EXPECT_EQ(RunSqlResult::failure("x", ErrorStage::Lost, false).to_json(),
            R"({"result":"","error":"x","error_stage":"lost","refusal":false})");
  // Invalid UTF-8 from a driver never breaks the answer.
  EXPECT_EQ(RunSqlResult::success("a\xff").to_json(),
            "{\"result\":\"a\xEF\xBF\xBD\",\"error\":null,\"error_stage\":null,\"refusal\":false}");
}

}  // namespace
}  // namespace lumra
