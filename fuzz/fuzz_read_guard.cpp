// check_read_query answers every text; a passing query is one statement that
// the table extraction can read without trouble, and holds nothing that the
// reference expressions of the guard's rules would find.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sql_guard.hpp"
#include "core/sql_lexer.hpp"
#include "core/sql_tables.hpp"
#include "base/text.hpp"
#include "reference_regex.hpp"

#include <algorithm>
#include <vector>

namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// NUL, a control character other than TAB, LF and CR, or DEL.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
  });
}

// A match of the forbidden words that is MERGE right before JOIN or UNION:
// a join strategy («INNER MERGE JOIN», «OPTION (MERGE UNION)»), which the
// guard reads as such.
bool join_strategy(std::string_view text, std::string_view match) {
  if (!lumra::iequals_ascii(match, "merge")) return false;
  std::size_t i = static_cast<std::size_t>(match.data() - text.data()) + match.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  std::string_view rest = text.substr(i);
  for (std::string_view next : {std::string_view("join"), std::string_view("union")}) {
    if (rest.size() >= next.size() && lumra::iequals_ascii(rest.substr(0, next.size()), next) &&
        (rest.size() == next.size() || !lumra::sqlscan::kAsciiWordByte[static_cast<unsigned char>(rest[next.size()])])) {
      return true;
    }
  }
  return false;
}

// The forbidden words the expressions find, join strategies left out.
std::vector<std::string_view> forbidden_words(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view m : fuzzref::forbidden_re().all(text)) {
    if (!join_strategy(text, m)) out.push_back(m);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  lumra::GuardProblems problems = lumra::check_read_query(sql);
  for (const std::string& p : problems) {
    if (p.empty()) std::abort();
  }
  std::optional<std::string> text = lumra::scan_text(sql);
  if (problems.empty()) {
    lumra::SqlSplit s = lumra::split_sql(sql);
    if (s.error || s.statements.size() != 1 || !text) std::abort();
    lumra::SqlLex lex = lumra::lex_sql(sql);
    if (lumra::scan_tables(sql, lex.tokens).unrecognised) std::abort();
    (void)lumra::extract_tables(sql);
    // Outside literals and quoted names a passing query has no braces, and
    // the expressions of the forbidden words find nothing in it.
    if (text->find_first_of("{}") != std::string::npos) std::abort();
    // Nor a line continuation, a parameter marker or a control character
    // outside string literals (inside them control characters are data), nor
    // a NUL anywhere.
    if (text->find_first_of("\\?`") != std::string::npos) std::abort();
    if (has_control(*text) || sql.find('\0') != std::string_view::npos) std::abort();
    if (lumra::is_valid_utf8(sql)) {
      if (!forbidden_words(*text).empty()) std::abort();
      if (!fuzzref::system_proc_re().all(*text).empty()) std::abort();
      if (!fuzzref::into_re().all(*text).empty()) std::abort();
    }
  }

  // In ASCII text, where case folding cannot differ, everything the
  // expressions find is reported by name, unless a number is glued to what
  // follows it (the text may be read either way, and is refused as such).
  if (!text || !is_ascii(sql)) return 0;
  auto reported = [&](const std::string& t) { return std::find(problems.begin(), problems.end(), t) != problems.end(); };
  if (reported("číslo slepené s tím, co za ním následuje")) return 0;
  for (std::string_view m : forbidden_words(*text)) {
    if (!reported(lumra::ascii_upper(m))) std::abort();
  }
  for (std::string_view m : fuzzref::system_proc_re().all(*text)) {
    if (!reported(lumra::to_lower_full(m))) std::abort();
  }
  if (!fuzzref::into_re().all(*text).empty() && !reported("SELECT INTO")) std::abort();
  return 0;
}
