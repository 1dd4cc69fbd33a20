// The limits of the database road that need no driver: lengths the ODBC
// calls carry, connection-string values, the connection budget, and the row
// text's size cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db_prava.hpp"
#include "core/odbc.hpp"

namespace lumra {
namespace {

TEST(OdbcLimits, LengthsFitTheirTypes) {
  EXPECT_TRUE(odbc::length_fits<SQLSMALLINT>(0));
  EXPECT_TRUE(odbc::length_fits<SQLSMALLINT>(32767));
  EXPECT_FALSE(odbc::length_fits<SQLSMALLINT>(32768));
  EXPECT_FALSE(odbc::length_fits<SQLSMALLINT>(65536 + 10));  // would wrap to 10
  EXPECT_TRUE(odbc::length_fits<SQLINTEGER>(2147483647u));
  EXPECT_FALSE(odbc::length_fits<SQLINTEGER>(2147483648u));
  EXPECT_FALSE(odbc::length_fits<SQLINTEGER>(std::size_t{1} << 32));
  EXPECT_TRUE(odbc::length_fits<SQLLEN>(std::size_t{1} << 40));
}

TEST(OdbcLimits, ConnectionValuesThatCannotArriveWholeNameTheirKey) {
  struct Case {
    std::string key;
    std::size_t units;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"Uid", 128, true},        {"Uid", 129, false},      {"uid", 129, false},       {"Pwd", 128, true},
      {"PWD", 129, false},       {"Database", 128, true},  {"Database", 129, false},  {"Server", 129, true},
      {"Server", 32759, true},   {"Server", 32760, false}, {"APP", 40000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.units));
    const std::string value(c.units, 'v');
    auto r = odbc::connection_value_fits(c.key, value);
    EXPECT_EQ(r.has_value(), c.fits);
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("Připojení: hodnota " + c.key + " je delší"));
      EXPECT_EQ(r.error().find("vvvv"), std::string::npos);
    }
  }
  // Characters, not bytes: 128 Czech letters are 256 bytes and still fit.
  std::string czech;
  for (int i = 0; i < 128; ++i) czech += "ř";
  EXPECT_TRUE(odbc::connection_value_fits("Pwd", czech));
  EXPECT_FALSE(odbc::connection_value_fits("Pwd", czech + "ř"));
  EXPECT_EQ(odbc::connection_value_fits("Uid", std::string(200, 'u')).error(),
            "Připojení: hodnota Uid je delší než 128 znaků, ovladač by ji nedostal celou");
}

TEST(OdbcLimits, ConnectionBudgetFollowsTheDescriptors) {
  struct Case {
    std::size_t limit, open, budget;
  };
  const std::vector<Case> cases = {
      {1024, 24, (1000 - 125) / 3},     // the common soft limit: an eighth kept back
      {256, 16, (240 - 64) / 3},        // at least 64 kept back
      {20000, 30, (19970 - 2496) / 3},  //
      {100, 90, 1},                     // never none
      {50, 60, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.open));
    EXPECT_EQ(odbc::connection_budget_for(c.limit, c.open), c.budget);
  }
}

TEST(OdbcLimits, RowTextCutForSizeEndsWithTheLastWholeRow) {
  RowText text({u"a", u"b"});
  text.add_value(u"1");
  text.add_value(u"x");
  text.end_row();
  text.add_value(u"2");
  text.add_value(u"yyyy");  // this row does not fit
  text.cut_row_for_size();
  EXPECT_EQ(std::move(text).finish(), "a\tb\n1\tx\n... (limit 16 MiB textu)\n");

  RowText none({u"a"});
  none.add_value(u"z");
  none.cut_row_for_size();
  EXPECT_EQ(std::move(none).finish(), "a\n... (limit 16 MiB textu)\n");
}

}  // namespace
}  // namespace lumra
