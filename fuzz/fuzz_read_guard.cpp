// check_read_query answers every text; a passing query is one statement that
// the table extraction can read without trouble.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  lumra::GuardProblems problems = lumra::check_read_query(sql);
  if (problems.empty()) {
    lumra::SqlSplit s = lumra::split_sql(sql);
    if (s.error || s.statements.size() != 1) std::abort();
    (void)lumra::extract_tables(sql);
  }
  for (const std::string& p : problems) {
    if (p.empty()) std::abort();
  }
  return 0;
}
