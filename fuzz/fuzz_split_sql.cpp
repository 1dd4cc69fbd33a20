// split_sql never fails other than by its three messages, masks every
// construct away, and is a fixed point on its own masked text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql_guard.hpp"
#include "base/text.hpp"
#include "reference_regex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  lumra::SqlSplit s = lumra::split_sql(sql);
  if (s.error) {
    if (*s.error != lumra::kUnclosedComment && *s.error != lumra::kUnclosedString &&
        *s.error != lumra::kUnclosedName) {
      std::abort();
    }
    if (!s.masked.empty() || !s.statements.empty()) std::abort();
    return 0;
  }
  if (s.masked.find('"') != std::string::npos || s.masked.find('[') != std::string::npos ||
      s.masked.find("--") != std::string::npos || s.masked.find("/*") != std::string::npos) {
    std::abort();
  }
  for (const std::string& st : s.statements) {
    if (st.empty() || st.find(';') != std::string::npos) std::abort();
  }
  lumra::SqlSplit again = lumra::split_sql(s.masked);
  if (again.error || again.masked != s.masked || again.statements != s.statements) std::abort();

  // The statements are those of the batch-separator expression.
  if (lumra::is_valid_utf8(sql)) {
    std::string cut = fuzzref::go_re().replace_all(s.masked, ";");
    std::vector<std::string> expected;
    std::size_t from = 0;
    for (;;) {
      std::size_t semi = cut.find(';', from);
      std::string piece = lumra::trim_ws(std::string_view(cut).substr(from, semi == std::string::npos ? std::string::npos : semi - from));
      if (!piece.empty()) expected.push_back(piece);
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    if (expected != s.statements) std::abort();
  }
  return 0;
}
