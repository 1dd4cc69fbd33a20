#include "core/sql_text.hpp"

namespace lumra {

std::string sql_doubled(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  return out;
}

std::string sql_n_literal(std::string_view text) { return "N'" + sql_doubled(text) + "'"; }

}  // namespace lumra
