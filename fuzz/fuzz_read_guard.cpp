// check_read_query answers every text; a passing query is one statement that
// the table extraction can read without trouble.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql_guard.hpp"
#include "core/sql_tables.hpp"
#include "core/text.hpp"
#include "reference_regex.hpp"

#include <algorithm>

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

  // Everything the guard's expressions find in the text it scans is
  // reported (it may report more: numbers glued to keywords).
  std::optional<std::string> text = lumra::scan_text(sql);
  if (!text || !lumra::is_valid_utf8(sql)) return 0;
  auto reported = [&](const std::string& t) { return std::find(problems.begin(), problems.end(), t) != problems.end(); };
  for (std::string_view m : fuzzref::forbidden_re().all(*text)) {
    if (!reported(lumra::ascii_upper(m)) && !reported(lumra::sqlscan::to_upper_full(m))) std::abort();
  }
  for (std::string_view m : fuzzref::system_proc_re().all(*text)) {
    if (!reported(lumra::to_lower_full(m))) std::abort();
  }
  if (!fuzzref::into_re().all(*text).empty() && !reported("SELECT INTO")) std::abort();
  return 0;
}
