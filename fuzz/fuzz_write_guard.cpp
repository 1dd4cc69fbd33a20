// check_write_batch answers every text; what passes names one of the
// program's own procedures and holds nothing a driver would rewrite.
#include <cctype>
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
    if (s.masked.find_first_of("{}\v\f\\?") != std::string::npos) std::abort();
    // No control character but TAB, LF and CR outside string literals, where
    // they are data; no NUL anywhere.
    for (char ch : s.masked) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) std::abort();
    }
    if (sql.find('\0') != std::string_view::npos) std::abort();
    // The name answered is the whole word the server calls: in the masked
    // text it follows EXEC, EXECUTE or dbo. and nothing of a name is glued
    // to its end.
    bool found = false;
    for (std::size_t at = s.masked.find(*answer); at != std::string::npos && !found;
         at = s.masked.find(*answer, at + 1)) {
      std::size_t end = at + answer->size();
      bool glued = end < s.masked.size() && (std::isalnum(static_cast<unsigned char>(s.masked[end])) ||
                                             s.masked[end] == '_' || s.masked[end] == '@' || s.masked[end] == '#' ||
                                             s.masked[end] == '$' || s.masked[end] == '\'' ||
                                             s.masked[end] == '"' || s.masked[end] == '[');
      found = !glued && at > 0 && (s.masked[at - 1] == '.' || std::isspace(static_cast<unsigned char>(s.masked[at - 1])));
    }
    if (!found) std::abort();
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
