// Checks the read guard's tests share: what the table extraction names, and
// whether the guard reports a given problem.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"

namespace lumra::test {

// The references extract_tables answers, each as "schema.name" or "name".
inline std::vector<std::string> refs_of(std::string_view sql) {
  std::vector<std::string> out;
  for (const TableRef& r : extract_tables(sql)) out.push_back(r.schema ? *r.schema + "." + r.name : r.name);
  return out;
}

// Each query's problems hold the problem given with it.
inline void expect_problems(const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [sql, problem] : cases) {
    GuardProblems problems = check_read_query(sql);
    EXPECT_NE(std::find(problems.begin(), problems.end(), problem), problems.end())
        << sql << " -> " << testing::PrintToString(problems);
  }
}

}  // namespace lumra::test
