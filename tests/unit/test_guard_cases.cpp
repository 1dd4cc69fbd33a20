// The shared table of attacks and of legitimate queries
// (tests/fixtures/guard_cases.json, also read by the T-SQL second opinion):
// every attack is refused on the road it targets (a read of something the
// rights must judge: by the rights of a login with the case's deny patterns,
// and of one with the case's allow-list where it has one);
// every legitimate query
// passes the read guard and names exactly the listed tables, in order (a
// class marks the reads a fault once refused).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/access.hpp"
#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"
#include "support/guard_checks.hpp"

namespace lumra {
namespace {

nlohmann::json cases() {
  std::ifstream in(std::string(LUMRA_FIXTURES_DIR) + "/guard_cases.json");
  return nlohmann::json::parse(in);
}

using test::refs_of;

TEST(GuardCases, EveryAttackIsRefusedOnItsRoad) {
  nlohmann::json all = cases();
  ASSERT_FALSE(all.at("refused").empty());
  std::set<std::string> classes;
  for (const auto& c : all.at("refused")) {
    const std::string sql = c.at("sql");
    const std::string road = c.at("road");
    classes.insert(c.at("class").get<std::string>());
    if (road == "read") {
      EXPECT_FALSE(check_read_query(sql).empty()) << c.at("class") << ": " << sql;
    } else if (road == "rights") {
      // A plain read the guard passes, of something the rights refuse: the
      // extraction must name it.
      // With an allow-list as well, when the case gives one that lists the
      // other tables it reads.
      EXPECT_EQ(check_read_query(sql), GuardProblems{}) << c.at("class") << ": " << sql;
      std::vector<TableAccess> rights{TableAccess{TableAccess::Vse{c.at("deny").get<std::vector<std::string>>()}}};
      if (c.contains("allow")) rights.push_back({TableAccess::Vyber{c.at("allow").get<std::vector<std::string>>()}});
      for (const TableAccess& access : rights) {
        bool refused = false;
        for (const TableRef& r : extract_tables(sql)) refused = refused || table_refused(access, r);
        EXPECT_TRUE(refused) << c.at("class") << ": " << sql;
      }
    } else {
      ASSERT_EQ(road, "write");
      auto answer = check_write_batch(sql);
      EXPECT_FALSE(answer.has_value()) << c.at("class") << ": " << sql << " -> " << answer.value_or("");
    }
  }
  EXPECT_EQ(classes, (std::set<std::string>{"numbers", "names", "escapes", "statements", "characters",
                                            "system-objects", "locks", "writes", "sources", "functions",
                                            "continuation", "controls", "temp-tables", "write-call", "hidden-calls",
                                            "name-forms", "rowset-tables", "content-stores", "rowset-arguments",
                                            "named-arguments", "component-stores", "ledger-views", "own-names",
                                            "old-hints"}));
}

TEST(GuardCases, LegitimateQueriesPassWithTheirTables) {
  nlohmann::json all = cases();
  ASSERT_FALSE(all.at("passing").empty());
  std::set<std::string> classes;
  for (const auto& c : all.at("passing")) {
    const std::string sql = c.at("sql");
    if (c.contains("class")) classes.insert(c.at("class").get<std::string>());
    EXPECT_EQ(check_read_query(sql), GuardProblems{}) << sql;
    EXPECT_EQ(refs_of(sql), c.at("tables").get<std::vector<std::string>>()) << sql;
  }
  // Reads once refused (the query's own names, old-style hints), and reads
  // that only look like what a class refuses.
  EXPECT_EQ(classes, (std::set<std::string>{"own-names", "old-hints", "rowset-arguments", "named-arguments",
                                            "component-stores", "ledger-views"}));
}

}  // namespace
}  // namespace lumra
