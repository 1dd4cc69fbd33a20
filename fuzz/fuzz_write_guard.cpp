// check_write_batch answers every text; what passes names one of the
// program's own procedures.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql_guard.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto answer = lumra::check_write_batch(sql);
  if (answer) {
    if (!lumra::to_lower_full(*answer).starts_with("epx_lumra_")) std::abort();
    lumra::SqlSplit s = lumra::split_sql(sql);
    if (s.error) std::abort();
  } else if (answer.error().empty()) {
    std::abort();
  }
  return 0;
}
