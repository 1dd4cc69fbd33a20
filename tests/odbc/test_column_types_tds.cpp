// Every column type SQL Server sends, read through the real FreeTDS driver by
// the runner and both query helpers: each value arrives in the driver's text
// form, NULL as the empty text, long values whole at every length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access.hpp"
#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct TypeCase {
  std::string what;
  json column;         // {"type": ..., "nullable": ...}; the name is added
  json value;          // as the scripted server takes it
  std::string text;    // what the page gets
};

// A value whose units at the ends of the reader's parts are NUL (what ends a
// part) and U+FFFF (what marks its unwritten room): 600 units, NUL at 254,
// 255 and 510, U+FFFF at 253 and 511, "a" elsewhere.
json nul_units() {
  json u = json::array();
  for (int i = 0; i < 600; ++i) u.push_back(i == 254 || i == 255 || i == 510 ? 0 : (i == 253 || i == 511 ? 0xFFFF : 0x61));
  return u;
}

std::string nul_text() {
  std::string s;
  for (int i = 0; i < 600; ++i) {
    if (i == 254 || i == 255 || i == 510) s += std::string(1, '\0');
    else if (i == 253 || i == 511) s += "\xEF\xBF\xBF";
    else s += "a";
  }
  return s;
}

json variant(const std::string& type, const json& value) { return {{"variant", type}, {"value", value}}; }

std::vector<TypeCase> type_cases() {
  auto t = [](const std::string& type, bool nullable = true) {
    return json{{"type", type}, {"nullable", nullable}};
  };
  std::vector<TypeCase> cases = {
      // Integers and bit: the fixed-length form (NOT NULL columns, constants,
      // COUNT(*)) and the nullable one.
      {"int", t("int", false), 42, "42"},
      {"int nullable", t("int"), -7, "-7"},
      {"bigint", t("bigint", false), 9007199254740993LL, "9007199254740993"},
      {"bigint smallest", t("bigint"), "-9223372036854775808", "-9223372036854775808"},
      {"smallint", t("smallint", false), -32768, "-32768"},
      {"smallint nullable", t("smallint"), 12, "12"},
      {"tinyint", t("tinyint", false), 255, "255"},
      {"tinyint nullable", t("tinyint"), 0, "0"},
      {"bit", t("bit", false), 1, "1"},
      {"bit nullable", t("bit"), 0, "0"},
      // Floating point and money.
      {"float", t("float", false), 3.14, "3.1400000000000001"},
      {"float nullable", t("float"), -0.5, "-0.5"},
      {"real", t("real", false), 2.5, "2.5"},
      {"real nullable", t("real"), 1024, "1024"},
      {"money", t("money", false), "922337203685477.5807", "922337203685477.5807"},
      {"money nullable", t("money"), "-12.3400", "-12.3400"},
      {"smallmoney", t("smallmoney", false), "-214748.3648", "-214748.3648"},
      {"smallmoney nullable", t("smallmoney"), "1.5", "1.5000"},
      {"decimal", t("decimal(18,4)"), "12345.6789", "12345.6789"},
      {"decimal negative", t("decimal(9,2)"), "-0.05", "-0.05"},
      {"numeric 38 digits", t("numeric(38,10)"), "-1234567890123456789012345678.0123456789",
       "-1234567890123456789012345678.0123456789"},
      {"numeric no scale", t("numeric(10,0)"), "1234567890", "1234567890"},
      // Dates and times.
      {"datetime", t("datetime", false), "2024-02-29 13:45:59.997", "2024-02-29 13:45:59.997"},
      {"datetime nullable", t("datetime"), "1900-01-01 00:00:00", "1900-01-01 00:00:00.000"},
      {"smalldatetime", t("smalldatetime", false), "2024-02-29 13:46", "2024-02-29 13:46:00"},
      {"smalldatetime nullable", t("smalldatetime"), "2079-06-06 23:59", "2079-06-06 23:59:00"},
      {"date", t("date"), "2024-02-29", "2024-02-29"},
      // FreeTDS writes the year without leading zeros.
      {"date first day", t("date"), "0001-01-01", "1-01-01"},
      {"time(7)", t("time(7)"), "13:45:59.1234567", "13:45:59.1234567"},
      {"time(0)", t("time(0)"), "23:59:59", "23:59:59"},
      {"datetime2(7)", t("datetime2(7)"), "2024-02-29 13:45:59.1234567", "2024-02-29 13:45:59.1234567"},
      {"datetime2(3)", t("datetime2(3)"), "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
      {"datetimeoffset(7)", t("datetimeoffset(7)"), "2024-02-29 13:45:59.1234567 +01:00",
       "2024-02-29 13:45:59.1234567 +01:00"},
      {"datetimeoffset(0)", t("datetimeoffset(0)"), "2024-01-01 00:30:00 -05:30", "2024-01-01 00:30:00 -05:30"},
      // GUID.
      {"uniqueidentifier", t("uniqueidentifier"), "6F9619FF-8B86-D011-B42D-00C04FC964FF",
       "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      // Binary types come as hexadecimal text, two characters a byte.
      {"varbinary", t("varbinary(50)"), "0xDEADBEEF", "deadbeef"},
      {"varbinary empty", t("varbinary(50)"), "0x", ""},
      {"binary", t("binary(4)"), "0x01020304", "01020304"},
      {"timestamp", t("timestamp"), "0x00000000000007D1", "00000000000007d1"},
      {"varbinary(8000) full", t("varbinary(8000)"), "0x" + repeat("5a", 8000), repeat("5a", 8000)},
      {"varbinary(max) 256 bytes", t("varbinary(max)"), "0x" + repeat("a1", 256), repeat("a1", 256)},
      {"varbinary(max) 257 bytes", t("varbinary(max)"), "0x" + repeat("b2", 257), repeat("b2", 257)},
      {"varbinary(max) 300 bytes", t("varbinary(max)"), "0x" + repeat("ab", 300), repeat("ab", 300)},
      {"varbinary(max) 100000 bytes", t("varbinary(max)"), "0x" + repeat("cd", 100000), repeat("cd", 100000)},
      {"image", t("image"), "0x" + repeat("0f", 70000), repeat("0f", 70000)},
      // CLR user types come as their bytes.
      {"hierarchyid", t("hierarchyid"), "0x5AC0", "5ac0"},
      {"geography point", t("geography"), "0xE6100000010C0000000000004940000000000000F03F",
       "e6100000010c0000000000004940000000000000f03f"},
      {"geometry 40000 bytes", t("geometry"), "0x" + repeat("07", 40000), repeat("07", 40000)},
      // Character types, bounded and not, the legacy ones with them.
      {"char padded", t("char(5)"), "ab", "ab   "},
      {"nchar padded", t("nchar(5)"), "ř", "ř    "},
      {"varchar(10)", t("varchar(10)"), "Příliš", "P?íliš"},
      {"varchar(8000) full", t("varchar(8000)"), repeat("x", 8000), repeat("x", 8000)},
      {"nvarchar(4000) full", t("nvarchar(4000)"), repeat("ž", 4000), repeat("ž", 4000)},
      {"varchar(max)", t("varchar(max)"), repeat("abc", 30000), repeat("abc", 30000)},
      {"nvarchar(max)", t("nvarchar(max)"), repeat("ů", 70001), repeat("ů", 70001)},
      {"text", t("text"), repeat("Text ", 20000), repeat("Text ", 20000)},
      {"ntext", t("ntext"), repeat("Žluť ", 20000), repeat("Žluť ", 20000)},
      {"xml", t("xml"), "<a>" + repeat("<b>ř</b>", 3000) + "</a>", "<a>" + repeat("<b>ř</b>", 3000) + "</a>"},
      {"empty nvarchar", t("nvarchar(10)"), "", ""},
      {"nvarchar(max) with NUL and U+FFFF where parts end", t("nvarchar(max)"), json{{"utf16", nul_units()}}, nul_text()},
      // sql_variant holds one of the others.
      {"variant int", t("sql_variant"), variant("int", 5), "5"},
      {"variant bigint", t("sql_variant"), variant("bigint", -9000000000LL), "-9000000000"},
      {"variant datetime", t("sql_variant"), variant("datetime", "2024-01-02 03:04:05"), "2024-01-02 03:04:05.000"},
      {"variant decimal", t("sql_variant"), variant("decimal(10,2)", "12.34"), "12.34"},
      {"variant guid", t("sql_variant"), variant("uniqueidentifier", "6F9619FF-8B86-D011-B42D-00C04FC964FF"),
       "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"variant varchar", t("sql_variant"), variant("varchar(100)", "ahoj"), "ahoj"},
      {"variant long nvarchar", t("sql_variant"), variant("nvarchar(4000)", repeat("ř", 4000)), repeat("ř", 4000)},
      {"variant varchar(8000) full", t("sql_variant"), variant("varchar(8000)", repeat("v", 8000)), repeat("v", 8000)},
      {"variant varbinary", t("sql_variant"), variant("varbinary(8000)", "0x" + repeat("ab", 700)),
       repeat("ab", 700)},
  };
  // NULL in every nullable type reads as the empty text.
  for (const std::string type :
       {"int", "bigint", "smallint", "tinyint", "bit", "float", "real", "money", "smallmoney", "decimal(18,4)",
        "numeric(38,10)", "datetime", "smalldatetime", "date", "time(7)", "datetime2(7)", "datetimeoffset(7)",
        "uniqueidentifier", "varbinary(50)", "varbinary(max)", "binary(4)", "char(5)", "nchar(5)", "varchar(10)",
        "varchar(max)", "nvarchar(10)", "nvarchar(max)", "text", "ntext", "image", "xml", "sql_variant", "hierarchyid",
        "geography"}) {
    cases.push_back({type + " NULL", t(type), nullptr, ""});
  }
  return cases;
}

json case_reply(const TypeCase& c, int columns) {
  json cols = json::array();
  json row = json::array();
  for (int i = 1; i <= columns; ++i) {
    json col = c.column;
    col["name"] = "v" + std::to_string(i);
    cols.push_back(col);
    row.push_back(c.value);
  }
  return {{"columns", cols}, {"rows", json::array({row, row})}};
}

json case_rules(const std::vector<TypeCase>& cases) {
  json rules = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rules.push_back({{"sql", "SELECT v1 FROM t" + std::to_string(i)}, {"replies", {case_reply(cases[i], 1)}}});
    rules.push_back({{"sql", "SELECT v1, v2 FROM t" + std::to_string(i)}, {"replies", {case_reply(cases[i], 2)}}});
  }
  return rules;
}

TEST(ColumnTypesTds, EveryTypeReadsAsItsText) {
  const auto cases = type_cases();
  ScriptedServer server({{"rules", case_rules(cases)}});
  auto cs = session_connection_string(test::explicit_session(server.address()));
  ASSERT_TRUE(cs) << cs.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string one = "SELECT v1 FROM t" + std::to_string(i);
    const std::string two = "SELECT v1, v2 FROM t" + std::to_string(i);

    auto run = run_query_at(*cs, two);
    ASSERT_FALSE(run.error) << *run.error;
    const std::string line = c.text + "\t" + c.text + "\n";
    EXPECT_TRUE(run.result == "v1\tv2\n" + line + line) << run.result.substr(0, 300);

    auto rows = query_rows(*cs, one);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_TRUE((*rows)[0] == c.text && (*rows)[1] == c.text) << (*rows)[0].substr(0, 300);

    auto pairs = query_pairs(*cs, two);
    ASSERT_TRUE(pairs) << pairs.error();
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_TRUE((*pairs)[1].first == c.text && (*pairs)[1].second == c.text) << (*pairs)[1].first.substr(0, 300);
  }
}

// The active-user check counts with COUNT(*), an INT on the server: the count
// decides, whether it comes as INT or as the nullable form.
TEST(ColumnTypesTds, ActiveUserCountAsInt) {
  const std::string sql = active_user_sql("jnovak");
  ScriptedServer server;
  struct Case {
    json reply;
    bool active;
  };
  const std::vector<Case> cases = {
      {test::tds::int_column({1}), true},
      {test::tds::int_column({3}), true},
      {test::tds::int_column({0}), false},
      {{{"columns", {{{"name", ""}, {"type", "int"}}}}, {"rows", {{1}}}}, true},
      {{{"columns", {{{"name", ""}, {"type", "bigint"}}}}, {"rows", {{2}}}}, true},
      {{{"columns", {{{"name", ""}, {"type", "int"}}}}, {"rows", {{nullptr}}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    server.set_script({{"rules", {test::tds::answer(sql, c.reply)}}});
    auto active = is_active_user_checked(test::explicit_session(server.address()), "jnovak");
    ASSERT_TRUE(active.has_value()) << active.error().text;
    EXPECT_EQ(*active, c.active);
  }
}

}  // namespace
}  // namespace lumra
