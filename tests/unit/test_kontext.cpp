// The pure half of the context hand-over: ID and record-number parsing, the
// Kontext text and the statements sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kontext.hpp"

namespace lumra {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(ParseContextId, Table) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"12", 12},
      {" 12 ", 12},
      {"\t42\r\n", 42},
      {"\u00a07\u3000", 7},  // Unicode white space is trimmed too
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"x", std::nullopt},
      {"12x", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"١٢", std::nullopt},  // Arabic-Indic digits are not decimal digits here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_context_id(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ParseRecordIds, KeepsNumbersInOrderAndDropsTheRest) {
  struct Case {
    std::vector<std::string> texts;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {{" 12 ", "+7", "x", ""}, {12, 7}},
      {{}, {}},
      {{"", " ", "abc"}, {}},
      {{"3", "1", "2", "1"}, {3, 1, 2, 1}},  // server order, duplicates kept
      {{"-5", "9223372036854775808", "9223372036854775807"}, {-5, INT64_MAX}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record_ids(c.texts), c.expected);
}

TEST(ContextJson, Table) {
  struct Case {
    std::string context;
    Ids ids;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Without numbers the text is handed on byte for byte.
      {R"({ "TableName" : "TabKmenZbozi" })", {}, R"({ "TableName" : "TabKmenZbozi" })"},
      {"not json", {}, "not json"},
      {"", {}, ""},
      // Not an object: unchanged even with numbers.
      {"not json", {1, 2}, "not json"},
      {"[1,2]", {1}, "[1,2]"},
      {"\"text\"", {1}, "\"text\""},
      {"42", {1}, "42"},
      {"{\"a\":1", {1}, "{\"a\":1"},
      {"", {5}, ""},  // a NULL context reads as empty text
      // An object gets RecordIDs, compact, keys in byte order.
      {R"({ "TableName" : "TabKmenZbozi", "BrowseID": 11 })", {12, 7},
       R"({"BrowseID":11,"RecordIDs":[12,7],"TableName":"TabKmenZbozi"})"},
      {R"({"b":1,"a":{"z":true,"c":null},"Z":[]})", {1}, R"({"RecordIDs":[1],"Z":[],"a":{"c":null,"z":true},"b":1})"},
      // An existing RecordIDs is replaced.
      {R"({"RecordIDs":"old","x":"y"})", {-1, 3}, R"({"RecordIDs":[-1,3],"x":"y"})"},
      {"{}", {9223372036854775807}, R"({"RecordIDs":[9223372036854775807]})"},
      // Text outside ASCII stays as UTF-8, escapes where JSON needs them.
      {R"({"Filtr":"Název = 'Šroub'\n\"x\""})", {1}, R"({"Filtr":"Název = 'Šroub'\n\"x\"","RecordIDs":[1]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_json(c.context, c.ids), c.expected) << c.context;
}

TEST(ContextSql, Statements) {
  EXPECT_EQ(kUnprocessedContextSql,
            "SELECT TOP 1 CAST(ID AS varchar) FROM dbo.Tabx_Lumra_Context WHERE Processed = 0 ORDER BY ID DESC");
  EXPECT_EQ(kLatestContextSql, "SELECT TOP 1 CAST(ID AS varchar) FROM dbo.Tabx_Lumra_Context ORDER BY ID DESC");
  EXPECT_EQ(claim_context_sql(-12), "EXEC dbo.epx_Lumra_ClaimContext @ID = -12");
  EXPECT_EQ(context_row_sql("41"), "SELECT [Login], [Context] FROM dbo.Tabx_Lumra_Context WHERE ID = 41");
  EXPECT_EQ(context_record_ids_sql("41"),
            "SELECT CAST(RecordID AS varchar) FROM dbo.Tabx_Lumra_ContextRecordIDs WHERE IDContext = 41");
}

}  // namespace
}  // namespace lumra
