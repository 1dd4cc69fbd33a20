// extract_tables answers every text with distinct, normalised references.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/sql_tables.hpp"
#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  std::set<std::string> keys;
  for (const lumra::TableRef& r : lumra::extract_tables(sql)) {
    if (!r.name.empty() && r.name.back() == ' ') std::abort();
    std::string key = lumra::ascii_lower(r.name) + '\0' + (r.schema ? "1" + lumra::ascii_lower(*r.schema) : "0");
    if (!keys.insert(key).second) std::abort();
  }
  return 0;
}
