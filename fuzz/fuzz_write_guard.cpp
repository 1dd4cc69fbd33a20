// check_write_batch answers every text; what passes names one of the
// program's own procedures and holds nothing a driver would rewrite.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql_guard.hpp"
#include "core/sql_lexer.hpp"
#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto answer = lumra::check_write_batch(sql);
  if (answer) {
    if (!lumra::to_lower_full(*answer).starts_with("epx_lumra_")) std::abort();
    lumra::SqlSplit s = lumra::split_sql(sql);
    if (s.error) std::abort();
    if (s.masked.find_first_of("{}\v\f") != std::string::npos) std::abort();
    // No comment of a passing batch holds a brace or another comment opener.
    for (const lumra::SqlToken& t : lumra::lex_sql(sql).comments) {
      std::string_view c = sql.substr(t.begin + 2, t.end - t.begin - 2);
      if (c.find_first_of("{}") != std::string_view::npos) std::abort();
      if (t.kind == lumra::SqlTokenKind::BlockComment && c.find("/*") != std::string_view::npos) std::abort();
    }
  } else if (answer.error().empty()) {
    std::abort();
  }
  return 0;
}
