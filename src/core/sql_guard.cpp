#include "core/sql_guard.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unicode/uchar.h>

#include <array>
#include <cctype>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"

namespace lumra {

namespace {

using sqlscan::is_space_cp;
using sqlscan::is_word_cp;
using sqlscan::next_cp;

constexpr std::string_view kManyStatements = "víc příkazů v jedné dávce";
constexpr std::string_view kNotSelect = "dotaz nezačíná SELECT ani WITH";

// ---------------------------------------------------------------- masking

struct MaskResult {
  std::string masked;  // as the splitter defines it
  std::string spaced;  // the same, but every quoted name reads " x ", so it
                       // never glues to a neighbouring word
  const MaskRule* error = nullptr;
};

// Bytes that may begin a masked construct.
constexpr std::array<bool, 256> kOpenerByte = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"'[-/")) t[c] = true;
  return t;
}();

MaskResult mask_text(std::string_view sql, bool want_masked, bool want_spaced) {
  MaskResult r;
  if (want_masked) r.masked.reserve(sql.size());
  if (want_spaced) r.spaced.reserve(sql.size() + sql.size() / 8);
  std::size_t i = 0;
  std::size_t run = 0;  // start of the text copied unchanged
  auto flush = [&](std::size_t upto) {
    if (want_masked) r.masked.append(sql.data() + run, upto - run);
    if (want_spaced) r.spaced.append(sql.data() + run, upto - run);
  };
  while (i < sql.size()) {
    if (!kOpenerByte[static_cast<unsigned char>(sql[i])]) {
      ++i;
      continue;
    }
    const MaskRule* rule = mask_rule_at(sql, i);
    if (rule == nullptr) {
      ++i;
      continue;
    }
    std::optional<std::size_t> end = rule->skip(sql, i);
    if (!end) {
      r.masked.clear();
      r.spaced.clear();
      r.error = rule;
      return r;
    }
    flush(i);
    if (want_masked) r.masked.append(rule->replacement);
    if (want_spaced) {
      bool quoted_name = rule->replacement == "x";
      r.spaced.append(quoted_name ? std::string_view(" x ") : rule->replacement);
    }
    i = *end;
    run = i;
  }
  flush(sql.size());
  return r;
}

// ------------------------------------------------------ statement cutting

// A line of only blanks/tabs, GO in any case, optionally blanks and a decimal
// repeat count, and blanks/tabs. A carriage return is neither blank nor tab.
bool is_go_line(std::string_view line) {
  std::size_t i = 0;
  auto blanks = [&] {
    std::size_t start = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i - start;
  };
  blanks();
  if (i + 2 > line.size()) return false;
  if ((line[i] | 0x20) != 'g' || (line[i + 1] | 0x20) != 'o') return false;
  i += 2;
  std::size_t gap = blanks();
  if (i == line.size()) return true;
  if (gap == 0) return false;
  std::size_t digits = 0;
  while (i < line.size()) {
    std::size_t next = i;
    std::int32_t c = next_cp(line, next);
    if (!sqlscan::is_digit_cp(c)) break;
    i = next;
    ++digits;
  }
  if (digits == 0) return false;
  blanks();
  return i == line.size();
}

// Pieces of `text` between statement separators (";" and GO lines), trimmed,
// empty ones dropped. The views point into `text`.
std::vector<std::string_view> cut_statements(std::string_view text) {
  std::vector<std::string_view> out;
  auto push = [&](std::size_t from, std::size_t to) {
    std::string_view piece = trim_ws_view(text.substr(from, to - from));
    if (!piece.empty()) out.push_back(piece);
  };
  std::size_t piece = 0;
  std::size_t line_start = 0;
  for (;;) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (is_go_line(line)) {
      push(piece, line_start);
      piece = line_end;
    } else {
      for (std::size_t k = line.find(';'); k != std::string_view::npos; k = line.find(';', k + 1)) {
        push(piece, line_start + k);
        piece = line_start + k + 1;
      }
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  push(piece, text.size());
  return out;
}

// ---------------------------------------------------------- keyword scan

enum class WordKind : unsigned char { Forbidden, Statement, Into, Call };

const sqlscan::KeywordMap<WordKind>& keyword_table() {
  static const sqlscan::KeywordMap<WordKind> table{
      {"insert", WordKind::Forbidden}, {"update", WordKind::Forbidden}, {"delete", WordKind::Forbidden},
      {"merge", WordKind::Forbidden}, {"truncate", WordKind::Forbidden}, {"drop", WordKind::Forbidden},
      {"alter", WordKind::Forbidden}, {"create", WordKind::Forbidden}, {"grant", WordKind::Forbidden},
      {"revoke", WordKind::Forbidden}, {"deny", WordKind::Forbidden}, {"exec", WordKind::Forbidden},
      {"execute", WordKind::Forbidden}, {"openrowset", WordKind::Forbidden}, {"openquery", WordKind::Forbidden},
      {"opendatasource", WordKind::Forbidden}, {"bulk", WordKind::Forbidden}, {"shutdown", WordKind::Forbidden},
      {"reconfigure", WordKind::Forbidden}, {"backup", WordKind::Forbidden}, {"restore", WordKind::Forbidden},
      // Words that can only begin a statement of their own; none of them may
      // stand inside one SELECT (CASE ... END, OFFSET ... FETCH, OPTION (USE
      // HINT ...) keep passing).
      {"declare", WordKind::Statement}, {"set", WordKind::Statement}, {"if", WordKind::Statement},
      {"while", WordKind::Statement}, {"begin", WordKind::Statement}, {"commit", WordKind::Statement},
      {"rollback", WordKind::Statement}, {"save", WordKind::Statement}, {"tran", WordKind::Statement},
      {"transaction", WordKind::Statement}, {"waitfor", WordKind::Statement}, {"dbcc", WordKind::Statement},
      {"kill", WordKind::Statement}, {"use", WordKind::Statement}, {"setuser", WordKind::Statement},
      {"revert", WordKind::Statement}, {"writetext", WordKind::Statement}, {"updatetext", WordKind::Statement},
      {"readtext", WordKind::Statement}, {"print", WordKind::Statement}, {"raiserror", WordKind::Statement},
      {"goto", WordKind::Statement}, {"return", WordKind::Statement}, {"open", WordKind::Statement},
      {"close", WordKind::Statement}, {"deallocate", WordKind::Statement}, {"trigger", WordKind::Statement},
      {"checkpoint", WordKind::Statement}, {"receive", WordKind::Statement}, {"send", WordKind::Statement},
      {"break", WordKind::Statement}, {"continue", WordKind::Statement},
      // ADD SIGNATURE / ADD SENSITIVITY CLASSIFICATION change the database;
      // END, MOVE and GET CONVERSATION act on Service Broker dialogs.
      {"add", WordKind::Statement}, {"conversation", WordKind::Statement},
      {"into", WordKind::Into}, {"call", WordKind::Call},
  };
  return table;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string upper_of(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : sqlscan::to_upper_full(s); }

// sp_ or xp_ (compared by simple case folding) followed by at least one more
// word character; `word` holds word characters only.
bool is_system_proc_name(std::string_view word) {
  if (static_cast<unsigned char>(word[0]) < 0x80 && static_cast<unsigned char>(word[1]) < 0x80 &&
      static_cast<unsigned char>(word[2]) < 0x80) {
    char a = static_cast<char>(word[0] | 0x20);
    return (a == 's' || a == 'x') && (word[1] | 0x20) == 'p' && word[2] == '_' && word.size() > 3;
  }
  std::size_t i = 0;
  char folded[3];
  for (char& f : folded) {
    if (i >= word.size()) return false;
    std::int32_t c = next_cp(word, i);
    UChar32 fc = c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (fc >= 0x80) return false;
    f = static_cast<char>(fc);
  }
  return i < word.size() && (folded[0] == 's' || folded[0] == 'x') && folded[1] == 'p' && folded[2] == '_';
}

// "use" as FoldedWord::lo.
constexpr std::uint64_t kUse = 'u' | ('s' << 8) | ('e' << 16);

class OperationScan {
 public:
  OperationScan(std::string_view text, bool forbidden, bool statement)
      : text_(text), forbidden_(forbidden), statement_(statement), table_(keyword_table()) {}

  std::vector<std::string> run() {
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (i < n) {
      std::size_t start = i;
      auto b = static_cast<unsigned char>(text_[i]);
      bool digit_first;
      if (b < 0x80) {
        ++i;
        if (!sqlscan::kAsciiWordByte[b]) continue;
        digit_first = b >= '0' && b <= '9';
      } else {
        std::int32_t c = next_cp(text_, i);
        if (!is_word_cp(c)) continue;
        digit_first = sqlscan::is_digit_cp(c);
      }
      std::size_t end = i;
      while (end < n) {
        auto e = static_cast<unsigned char>(text_[end]);
        if (e < 0x80) {
          if (!sqlscan::kAsciiWordByte[e]) break;
          ++end;
          continue;
        }
        std::size_t next = end;
        if (!is_word_cp(next_cp(text_, next))) break;
        end = next;
      }
      std::string_view word = text_.substr(start, end - start);
      judge(word, start, end);
      if (digit_first && word.size() > 1) judge_glued_number(word, end);
      i = end;
    }
    std::vector<std::string> out = std::move(keywords_);
    for (auto& p : procs_) out.push_back(std::move(p));
    if (into_) out.emplace_back("SELECT INTO");
    return out;
  }

 private:
  void add(std::vector<std::string>& list, std::string text) {
    if (seen_.insert(text).second) list.push_back(std::move(text));
  }

  // `word` is a whole word or the tail of a word that begins with a number;
  // it ends at `end` in the text.
  void judge(std::string_view word, std::size_t start, std::size_t end) {
    if (word.size() < 2) return;  // no keyword or procedure name is that short
    sqlscan::FoldedWord folded;
    if (sqlscan::fold_keyword_in(text_, start, end, true, folded)) {
      if (const WordKind* kind = table_.find(folded)) {
        switch (*kind) {
          case WordKind::Forbidden:
            if (forbidden_) add(keywords_, upper_of(word));
            break;
          case WordKind::Statement:
            if (statement_ && (folded.size != 3 || folded.lo != kUse || !is_query_hint_use(start, end))) {
              add(keywords_, upper_of(word));
            }
            break;
          case WordKind::Into:
            if (forbidden_ && !into_ && name_follows(end)) into_ = true;
            break;
          case WordKind::Call:
            if (statement_ && is_odbc_call(start)) add(keywords_, upper_of(word));
            break;
        }
      }
    }
    if (forbidden_ && word.size() > 3 && is_system_proc_name(word)) add(procs_, to_lower_full(word));
  }

  // A number glued to letters ("1DELETE", "1e5DELETE", "0x1FDELETE") reads as
  // the number and a word. Where the number ends is not always clear-cut
  // ("1EXEC" may be 1E and XEC, or 1 and EXEC), so every place the number may
  // end is tried.
  void judge_glued_number(std::string_view word, std::size_t end) {
    std::size_t base = end - word.size();
    auto tail = [&](std::size_t from) {
      if (from > 0 && from < word.size()) judge(word.substr(from), base + from, end);
    };
    std::size_t d = 0;
    while (d < word.size()) {
      std::size_t next = d;
      if (!sqlscan::is_digit_cp(next_cp(word, next))) break;
      d = next;
    }
    tail(d);
    if (d < word.size() && (word[d] == 'e' || word[d] == 'E')) {
      tail(d + 1);
      std::size_t e = d + 1;
      while (e < word.size() && word[e] >= '0' && word[e] <= '9') ++e;
      if (e > d + 1) tail(e);
    }
    if (word.size() > 1 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
      tail(2);
      for (std::size_t k = 2; k < word.size() && std::isxdigit(static_cast<unsigned char>(word[k])); ++k) {
        tail(k + 1);
      }
    }
  }

  // INTO followed by white space and a word character. Control and format
  // characters count as white space here: the text reaches the server with
  // its exact length, and INTO before a name must not hide behind them.
  bool name_follows(std::size_t end) const {
    std::size_t i = end;
    std::size_t blanks = 0;
    while (i < text_.size()) {
      std::size_t next = i;
      std::int32_t c = next_cp(text_, next);
      if (is_space_cp(c) || (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0)) {
        ++blanks;
        i = next;
        continue;
      }
      return blanks > 0 && is_word_cp(c);
    }
    return false;
  }

  // The ODBC escape «{call proc}» (or «{?= call proc}»): the driver turns it
  // into a procedure call before the server sees the text.
  bool is_odbc_call(std::size_t start) const {
    std::size_t b = start;
    while (b > 0) {
      char c = text_[b - 1];
      if (c == '{') return true;
      bool skippable = c == '?' || c == '=' || c == ' ' || (c >= '\t' && c <= '\r') ||
                       static_cast<unsigned char>(c) >= 0x80;  // any other blank
      if (!skippable) return false;
      --b;
    }
    return false;
  }

  // USE directly after "(" or "," and followed by HINT or PLAN: a query hint
  // inside OPTION (...), not a change of database.
  bool is_query_hint_use(std::size_t start, std::size_t end) const {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = start;
    while (b > 0 && blank(text_[b - 1])) --b;
    if (b == 0 || (text_[b - 1] != '(' && text_[b - 1] != ',')) return false;
    std::size_t f = end;
    while (f < text_.size() && blank(text_[f])) ++f;
    std::size_t w = f;
    while (w < text_.size() && std::isalpha(static_cast<unsigned char>(text_[w]))) ++w;
    if (w < text_.size() && is_word_cp([&] {
          std::size_t n = w;
          return next_cp(text_, n);
        }())) {
      return false;
    }
    std::string next = ascii_lower(text_.substr(f, w - f));
    return next == "hint" || next == "plan";
  }

  std::string_view text_;
  bool forbidden_;
  bool statement_;
  const sqlscan::KeywordMap<WordKind>& table_;
  std::vector<std::string> keywords_;
  std::vector<std::string> procs_;
  bool into_ = false;
  std::unordered_set<std::string> seen_;
};

// ^(SELECT|WITH)\b, case-insensitive.
bool starts_read_query(std::string_view statement) {
  if (statement.empty() || !is_word_cp([&] {
        std::size_t i = 0;
        return next_cp(statement, i);
      }())) {
    return false;
  }
  for (std::string_view kw : {std::string_view("select"), std::string_view("with")}) {
    std::size_t i = 0;
    std::size_t k = 0;
    while (k < kw.size() && i < statement.size()) {
      std::int32_t c = next_cp(statement, i);
      UChar32 f = c < 0 ? -1 : u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (f != kw[k]) break;
      ++k;
    }
    if (k < kw.size()) continue;
    if (i == statement.size()) return true;
    std::size_t n = i;
    if (!is_word_cp(next_cp(statement, n))) return true;
  }
  return false;
}

// ------------------------------------------------ write-guard expressions

// A PCRE2 pattern compiled once with Unicode properties (\w, \d, \s, \b and
// caseless matching by Unicode rules); "$" matches only at the very end.
class Regex {
 public:
  explicit Regex(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    if (context_) {
      pcre2_set_match_limit(context_.get(), 5'000'000);
      pcre2_set_depth_limit(context_.get(), 100'000);
    }
  }

  // Capture groups 1.. of a match, or nothing. Invalid UTF-8 and exhausted
  // limits count as no match.
  std::optional<std::vector<std::string_view>> match(std::string_view s) const {
    if (!code_) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
    if (!data) return std::nullopt;
    int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, data.get(),
                         context_.get());
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string_view> groups;
    for (int g = 1; g < rc; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) {
        groups.emplace_back();
      } else {
        groups.push_back(s.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
      }
    }
    return groups;
  }

 private:
  struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct ContextFree {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_context, ContextFree> context_;
};

const std::string kIdent = "[A-Za-z_][A-Za-z0-9_]*";
const std::string kSqlType = kIdent + "(?:\\s*\\(\\s*(?:max|\\d+(?:\\s*,\\s*\\d+)?)\\s*\\))?";

const Regex& declare_re() {
  static const Regex re("(?i)^DECLARE\\s+@" + kIdent + "\\s+" + kSqlType + "(?:\\s*,\\s*@" + kIdent + "\\s+" +
                        kSqlType + ")*$");
  return re;
}
const Regex& select_assign_re() {
  static const Regex re("(?i)^SELECT\\s+@" + kIdent + "\\s+AS\\s+" + kIdent + "(?:\\s*,\\s*@" + kIdent +
                        "\\s+AS\\s+" + kIdent + ")*$");
  return re;
}
const Regex& exec_re() {
  static const Regex re("(?is)^EXEC(?:UTE)?\\s+(?:dbo\\.)?(" + kIdent + ")\\s*(.*)$");
  return re;
}
const Regex& exec_param_re() {
  static const Regex re("(?i)^@" + kIdent + "\\s*=\\s*(?:@" + kIdent +
                        "(?:\\s+OUT(?:PUT)?)?|N?''|NULL|[-+]?\\d+(?:\\.\\d+)?)$");
  return re;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

SqlSplit split_sql(std::string_view sql) {
  MaskResult m = mask_text(sql, true, false);
  SqlSplit out;
  if (m.error != nullptr) {
    out.error = std::string(m.error->message);
    return out;
  }
  for (std::string_view s : cut_statements(m.masked)) out.statements.emplace_back(s);
  out.masked = std::move(m.masked);
  return out;
}

std::optional<std::string> scan_text(std::string_view sql) {
  MaskResult m = mask_text(sql, false, true);
  if (m.error != nullptr) return std::nullopt;
  return std::move(m.spaced);
}

std::vector<std::string> forbidden_operations(std::string_view masked) {
  return OperationScan(masked, true, false).run();
}

std::vector<std::string> statement_keywords(std::string_view masked) {
  return OperationScan(masked, false, true).run();
}

std::vector<std::string> drop_exec_words(std::vector<std::string> ops) {
  std::erase_if(ops, [](const std::string& s) { return s == "EXEC" || s == "EXECUTE"; });
  return ops;
}

GuardProblems check_read_query(std::string_view sql) {
  MaskResult m = mask_text(sql, false, true);
  if (m.error != nullptr) return {std::string(m.error->message)};
  GuardProblems problems;
  std::vector<std::string_view> statements = cut_statements(m.spaced);
  if (statements.size() >= 2) problems.emplace_back(kManyStatements);
  if (statements.empty() || !starts_read_query(statements.front())) problems.emplace_back(kNotSelect);
  for (std::string& op : OperationScan(m.spaced, true, true).run()) problems.push_back(std::move(op));
  return problems;
}

std::expected<std::string, std::string> check_write_batch(std::string_view sql) {
  MaskResult m = mask_text(sql, true, true);
  if (m.error != nullptr) {
    return std::unexpected("Zápisová dávka má vadný tvar (" + std::string(m.error->message) + ").");
  }
  std::vector<std::string_view> execs;
  for (std::string_view statement : cut_statements(m.masked)) {
    if (istarts_with_ascii(statement, "exec")) {
      execs.push_back(statement);
    } else if (!declare_re().match(statement) && !select_assign_re().match(statement)) {
      return std::unexpected(std::string("V zápisové dávce je příkaz, který tam nepatří."));
    }
  }
  if (execs.size() != 1) {
    return std::unexpected("Zápis musí být právě jedno EXEC procedury (nalezeno " + std::to_string(execs.size()) +
                           ").");
  }
  std::optional<std::vector<std::string_view>> groups = exec_re().match(execs.front());
  if (!groups || groups->size() < 2) {
    return std::unexpected(std::string("Zápis musí mít tvar EXEC dbo.epx_Lumra_… — tenhle ho nemá."));
  }
  std::string_view name = (*groups)[0];
  if (!to_lower_full(name).starts_with("epx_lumra_")) {
    return std::unexpected("Akce smí spustit jen procedury epx_Lumra_*, ne '" + std::string(name) + "'.");
  }
  std::string_view params = trim_ws_view((*groups)[1]);
  if (!params.empty()) {
    std::size_t from = 0;
    for (;;) {
      std::size_t comma = params.find(',', from);
      std::string_view piece =
          trim_ws_view(params.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
      if (!exec_param_re().match(piece)) {
        return std::unexpected(std::string("Parametry zápisu musí být tvaru @Parametr = hodnota."));
      }
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }
  std::vector<std::string> ops = drop_exec_words(OperationScan(m.spaced, true, false).run());
  if (!ops.empty()) {
    return std::unexpected("Zápisová dávka obsahuje nepovolené operace: " + join(ops, ", ") + ".");
  }
  return std::string(name);
}

}  // namespace lumra
