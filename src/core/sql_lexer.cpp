#include "core/sql_lexer.hpp"

#include "base/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace lumra {

namespace {

using K = SqlTokenKind;
using sqlscan::next_cp;

// ASCII bytes that continue a regular identifier.
constexpr std::array<bool, 128> kIdentAscii = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$';
  }
  return t;
}();

// What a byte does inside a name: ends it, continues it (a letter; a digit
// or "_", which no numbered word holds), continues it as a sigil, or needs
// decoding (bytes of a multi-byte character).
enum : std::uint8_t { kEnd, kCont, kContNoWord, kSig, kHigh };
constexpr std::array<std::uint8_t, 256> kNameByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t[c] = kHigh;
    } else if (c == '@' || c == '#' || c == '$') {
      t[c] = kSig;
    } else if ((c >= '0' && c <= '9') || c == '_') {
      t[c] = kContNoWord;
    } else {
      t[c] = kIdentAscii[c] ? kCont : kEnd;
    }
  }
  return t;
}();

// Outside ASCII, a regular identifier begins with an alphabetic character and
// goes on with alphabetic characters, combining marks, decimal digits and
// connector punctuation. Everything else (format and zero-width characters,
// other blanks, symbols) has no place in code.
bool ident_start_cp(std::int32_t c) { return c >= 0x80 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }
bool ident_continue_cp(std::int32_t c) {
  if (c < 0x80) return c >= 0 && kIdentAscii[c];
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// ------------------------------------------------------ the byte rules

using Rules = std::array<ByteRule, 128>;

// Marks an entry not yet written; none is left when the table is built.
constexpr ByteRule kUnwritten{ByteUse::Refused, 0xFFFF, SqlTokenKind::Stray, false};

constexpr void set_bytes(Rules& r, std::string_view bytes, ByteRule rule) {
  for (char c : bytes) r[static_cast<unsigned char>(c)] = rule;
}
constexpr void set_printable(Rules& r, ByteRule rule) {
  for (int c = 0x20; c < 0x7F; ++c) r[c] = rule;
}

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

constexpr std::array<Rules, kSqlContextCount> kByteRules = [] {
  using U = ByteUse;
  std::array<Rules, kSqlContextCount> t{};
  for (Rules& r : t) {
    r.fill(kUnwritten);
    // Everywhere: NUL ends the text for FreeTDS; the other control
    // characters and DEL have no use in a query and may be read differently
    // by whatever stands between the page and the server.
    r[0x00] = {U::Refused, sqlflag::kNul};
    for (int c = 0x01; c < 0x20; ++c) r[c] = {U::Refused, sqlflag::kControl};
    r[0x7F] = {U::Refused, sqlflag::kControl};
  }

  using K = SqlTokenKind;
  Rules& code = t[static_cast<std::size_t>(SqlContext::Code)];
  set_bytes(code, " \t\n", {U::Space, 0});
  code['\r'] = {U::Space, sqlflag::kLoneCr};  // only as CR LF: the server ends a line comment at a lone CR
  // Names, keywords, numbers, variables (@), temporary names (#), money and
  // pseudo-columns ($).
  set_bytes(code, kLetters, {U::Part, 0, K::Word, true});
  set_bytes(code, kDigits, {U::Part, 0, K::Number, true});
  set_bytes(code, "_", {U::Part, 0, K::Word, true});
  code['@'] = {U::Part, 0, K::Variable, true};
  code['#'] = {U::Part, 0, K::TempName, true};
  code['$'] = {U::Part, 0, K::Money, true};
  // Operators and punctuation, each a token of its own. A lone ":" is an
  // operator only inside JSON_OBJECT(...); elsewhere the guard reads it as a
  // label.
  set_bytes(code, "%&*+<=>^|~", {U::Own, 0, K::Operator});
  code['('] = {U::Own, 0, K::Open};
  code[')'] = {U::Own, 0, K::Close};
  code[','] = {U::Own, 0, K::Comma};
  code[';'] = {U::Own, 0, K::Semicolon};
  code['!'] = {U::Own, sqlflag::kStray, K::Operator};  // only in !=, !< and !>
  // The openers of comments ("-" and "/" also operators), literals and quoted
  // names, the dot that may begin a number, and ":" that may begin "::".
  set_bytes(code, "-/:", {U::Own, 0, K::Operator, true});
  code['.'] = {U::Own, 0, K::Dot, true};
  code['\''] = {U::Own, 0, K::String, true};
  code['"'] = {U::Own, 0, K::QuotedName, true};
  code['['] = {U::Own, 0, K::BracketName, true};
  // An ODBC parameter marker: nothing binds a value to it. It stays an
  // operator token, so that «{?= call ...}» is still seen for what it is.
  code['?'] = {U::Refused, sqlflag::kParam, K::Operator};
  // The server reads it as a currency sign, and continues a binary constant
  // across it and a line break («0x0\<LF>a» is 0x0A).
  code['\\'] = {U::Refused, sqlflag::kBackslash};
  set_bytes(code, "`]", {U::Refused, sqlflag::kStray});
  // ODBC escapes, rewritten by the driver.
  code['{'] = {U::Refused, sqlflag::kBrace, K::OpenBrace};
  code['}'] = {U::Refused, sqlflag::kBrace, K::CloseBrace};

  for (SqlContext c : {SqlContext::LineComment, SqlContext::BlockComment}) {
    Rules& r = t[static_cast<std::size_t>(c)];
    set_printable(r, {U::Part, 0});
    r['\t'] = {U::Part, 0};
    r['\n'] = {U::Part, 0};
    r['\r'] = {U::Part, sqlflag::kLoneCr};
    set_bytes(r, "{}", {U::Refused, sqlflag::kBrace});  // the driver's escape scan does not skip comments
    r['\\'] = {U::Part, sqlflag::kBackslash};
  }
  t[static_cast<std::size_t>(SqlContext::LineComment)]['\n'] = {U::Space, 0};  // ends the comment

  // Inside literals and quoted names every printable byte, TAB and the line
  // breaks are data; the closer, doubled, is an escaped closer. A name is
  // compared with the tables' names, so a "\" the server might join with the
  // line break after it is refused there too, and so are the control
  // characters a collation gives no weight. In a string literal they are
  // data: text pasted from elsewhere (NUL excepted, which ends the text).
  for (SqlContext c : {SqlContext::String, SqlContext::NString, SqlContext::QuotedName, SqlContext::BracketName}) {
    Rules& r = t[static_cast<std::size_t>(c)];
    set_printable(r, {U::Part, 0});
    set_bytes(r, "\t\n\r", {U::Part, 0});
  }
  for (SqlContext c : {SqlContext::String, SqlContext::NString}) {
    Rules& r = t[static_cast<std::size_t>(c)];
    for (int b = 0x01; b < 0x20; ++b) r[b] = {U::Part, 0};
    r[0x7F] = {U::Part, 0};
  }
  for (SqlContext c : {SqlContext::QuotedName, SqlContext::BracketName}) {
    t[static_cast<std::size_t>(c)]['\\'] = {U::Part, sqlflag::kBackslash};
  }

  for (const Rules& r : t) {
    for (const ByteRule& b : r) {
      if (b.use == kUnwritten.use && b.fault == kUnwritten.fault) throw "a byte without a rule";
    }
  }
  return t;
}();

const Rules& rules_of(SqlContext c) { return kByteRules[static_cast<std::size_t>(c)]; }

// What the lexer does with a byte met in code, read off the code rules once
// (one byte per entry, for the hot loop): a blank, white space to look into,
// the start of a word (a letter but N, which may open an N-literal, or "_"),
// a token of its own, the start of a longer token, a multi-byte character.
enum class Step : std::uint8_t { Blank, Space, Word, Single, Opens, High };
constexpr std::array<Step, 256> kCodeSteps = [] {
  std::array<Step, 256> steps{};
  const Rules& code = kByteRules[static_cast<std::size_t>(SqlContext::Code)];
  for (std::size_t b = 0; b < 256; ++b) {
    if (b >= 0x80) {
      steps[b] = Step::High;
      continue;
    }
    const ByteRule& r = code[b];
    if (r.use == ByteUse::Space) {
      steps[b] = r.fault == 0 ? Step::Blank : Step::Space;
    } else if (r.use == ByteUse::Part && r.token == SqlTokenKind::Word && (b | 0x20) != 'n') {
      steps[b] = Step::Word;
    } else {
      steps[b] = r.opens ? Step::Opens : Step::Single;
    }
  }
  return steps;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

bool all_ascii(const icu::UnicodeString& u) {
  for (int32_t i = 0; i < u.length(); ++i) {
    if (u.charAt(i) >= 0x80) return false;
  }
  return true;
}

// A word that reads as ASCII once upper-cased or case-folded and normalised
// (ſELECT, a Kelvin sign, a ligature, full-width letters): the server may take
// it for the keyword it looks like, so it is not a name we can judge.
bool looks_ascii(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  icu::UnicodeString upper = u;
  upper.toUpper(icu::Locale::getRoot());
  if (all_ascii(upper)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return true;  // cannot tell: treat as a lookalike
  icu::UnicodeString folded = fold->normalize(u, status);
  return U_FAILURE(status) || all_ascii(folded);
}

const sqlscan::KeywordMap<std::uint8_t>& word_ids() {
  static const sqlscan::KeywordMap<std::uint8_t> table = [] {
    static_assert(std::size(kSqlWords) < 256, "word numbers fit a byte");
    std::vector<std::pair<std::string_view, std::uint8_t>> entries;
    for (std::size_t i = 1; i < std::size(kSqlWords); ++i) entries.emplace_back(kSqlWords[i], static_cast<std::uint8_t>(i));
    return sqlscan::KeywordMap<std::uint8_t>(entries);
  }();
  return table;
}

std::uint8_t word_id_in(std::string_view text, std::size_t begin, std::size_t end) {
  if (end - begin < 2 || end - begin > sqlscan::kMaxKeyword) return 0;
  sqlscan::FoldedWord key;
  if (!sqlscan::fold_keyword_in(text, begin, end, false, key)) return 0;
  const std::uint8_t* id = word_ids().find(key);
  return id == nullptr ? 0 : *id;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s), n_(s.size()), ids_(word_ids()) {}

  SqlLex run() {
    out_.tokens.reserve(n_ / 3 + 16);
    std::size_t i = 0;
    const char* p = s_.data();
    const Rules& code = rules_of(SqlContext::Code);
    while (i < n_) {
      auto b = static_cast<unsigned char>(p[i]);
      // Everything the byte table settles alone: blanks, words, the bytes
      // that are a token of their own or refused.
      switch (kCodeSteps[b]) {
        case Step::Blank: ++i; continue;
        case Step::Word: i = name_run(i, K::Word); continue;
        case Step::High: i = non_ascii(i); continue;
        case Step::Space: i = space(i); continue;
        case Step::Single: code_byte(i, code[b]); ++i; continue;
        case Step::Opens: break;
      }
      // A byte that may begin a longer token.
      switch (b) {
        case '-':
          if (i + 1 < n_ && s_[i + 1] == '-') {
            i = line_comment(i);
          } else {
            push(K::Operator, i, i + 1);
            ++i;
          }
          continue;
        case '/':
          if (i + 1 < n_ && s_[i + 1] == '*') {
            i = block_comment(i);
            if (i == 0) return finish();
          } else {
            push(K::Operator, i, i + 1);
            ++i;
          }
          continue;
        case '\'':
          if (!quoted(i, i, K::String, SqlContext::String, &skip_string_literal, MASK_RULES[2], i)) return finish();
          continue;
        case '"':
          if (!quoted(i, i, K::QuotedName, SqlContext::QuotedName, &skip_quoted_name, MASK_RULES[3], i)) {
            return finish();
          }
          continue;
        case '[':
          if (!quoted(i, i, K::BracketName, SqlContext::BracketName, &skip_bracket_name, MASK_RULES[4], i)) {
            return finish();
          }
          continue;
        case '.':
          if (i + 1 < n_ && is_digit(s_[i + 1])) {
            i = number(i);
          } else {
            push(K::Dot, i, i + 1);
            ++i;
          }
          continue;
        case ':':
          if (i + 1 < n_ && s_[i + 1] == ':') {
            push(K::Operator, i, i + 2);
            i += 2;
          } else {
            push(K::Operator, i, i + 1);
            ++i;
          }
          continue;
        case '@': i = name_run(i, K::Variable); continue;
        case '#': i = name_run(i, K::TempName); continue;
        case '$':
          // «$» alone is money; «$INTO» may be money and INTO or a pseudo-
          // column such as $partition, so a name glued to it is refused.
          i = money(i);
          continue;
        default: break;
      }
      if (is_digit(static_cast<char>(b))) {
        i = number(i);
        continue;
      }
      // A letter N or n (perhaps an N-literal's opener), or "_".
      if ((b | 0x20) == 'n' && i + 1 < n_ && s_[i + 1] == '\'') {
        if (!quoted(i, i + 1, K::NString, SqlContext::NString, &skip_string_literal, MASK_RULES[2], i)) {
          return finish();
        }
        continue;
      }
      i = name_run(i, K::Word);
    }
    return finish();
  }

 private:
  SqlLex finish() { return std::move(out_); }

  // A byte of code that is a token of its own, as the byte table says: an
  // operator or punctuation, or a byte the rules refuse (with its fault).
  void code_byte(std::size_t i, const ByteRule& rule) {
    std::uint16_t f = rule.fault;
    // "!" only beside "=", "<" or ">".
    if (rule.use == ByteUse::Own && f != 0 && i + 1 < n_ && (s_[i + 1] == '=' || s_[i + 1] == '<' || s_[i + 1] == '>')) {
      f = 0;
    }
    push(rule.token, i, i + 1, f);
  }

  void push(K kind, std::size_t begin, std::size_t end, std::uint16_t flags = 0, std::uint8_t word = 0) {
    out_.tokens.push_back(
        SqlToken{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), kind, word, flags});
    out_.flags |= flags;
  }

  void comment(K kind, std::size_t begin, std::size_t end, std::uint16_t flags) {
    out_.comments.push_back(
        SqlToken{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), kind, 0, flags});
    out_.flags |= flags;
  }

  // The faults of the bytes in [from, to), read by the rules of `context`;
  // in comments, also the line breaks outside ASCII.
  std::uint16_t scan_body(SqlContext context, std::size_t from, std::size_t to) const {
    const Rules& rules = rules_of(context);
    bool comment = context == SqlContext::LineComment || context == SqlContext::BlockComment;
    std::uint16_t f = 0;
    for (std::size_t k = from; k < to; ++k) {
      auto c = static_cast<unsigned char>(s_[k]);
      if (c < 0x80) {
        const ByteRule& rule = rules[c];
        if (rule.fault == 0) continue;
        if (rule.use == ByteUse::Refused) {
          f |= rule.fault;
        } else if (c == '\r') {
          if (k + 1 >= n_ || s_[k + 1] != '\n') f |= rule.fault;
        } else if (c == '\\') {
          if (k + 1 < n_ && (s_[k + 1] == '\n' || s_[k + 1] == '\r')) f |= rule.fault;
        }
        continue;
      }
      // Ill-formed UTF-8 would make the driver's conversion stop or guess.
      std::size_t next = k;
      if (next_cp(s_, next) < 0) f |= sqlflag::kStray;
      if (comment) f |= odd_break_at(k, to);
      k = next - 1;
    }
    return f;
  }

  // A line break outside ASCII at k: U+0085, U+2028 or U+2029.
  std::uint16_t odd_break_at(std::size_t k, std::size_t to) const {
    auto c = static_cast<unsigned char>(s_[k]);
    if (c == 0xC2) {
      return k + 1 < to && static_cast<unsigned char>(s_[k + 1]) == 0x85 ? sqlflag::kOddBreak : 0;
    }
    if (c == 0xE2 && k + 2 < to && static_cast<unsigned char>(s_[k + 1]) == 0x80 &&
        (static_cast<unsigned char>(s_[k + 2]) == 0xA8 || static_cast<unsigned char>(s_[k + 2]) == 0xA9)) {
      return sqlflag::kOddBreak;
    }
    return 0;
  }

  // A run of white space that holds a CR.
  std::size_t space(std::size_t i) {
    std::size_t j = i;
    while (j < n_ && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\n' || s_[j] == '\r')) ++j;
    out_.flags |= scan_body(SqlContext::Code, i, j);
    return j;
  }

  std::size_t line_comment(std::size_t i) {
    std::size_t end = *skip_line_comment(s_, i);
    comment(K::LineComment, i, end, scan_body(SqlContext::LineComment, i, end));
    return end;
  }

  // Answers 0 when the comment is not closed.
  std::size_t block_comment(std::size_t i) {
    std::optional<std::size_t> end = skip_block_comment(s_, i);
    if (!end) {
      out_.error = &MASK_RULES[1];
      return 0;
    }
    std::uint16_t f = scan_body(SqlContext::BlockComment, i, *end);
    std::string_view inner = s_.substr(i + 2, *end - i - 4);
    if (inner.find("/*") != std::string_view::npos) f |= sqlflag::kNested;
    comment(K::BlockComment, i, *end, f);
    return *end;
  }

  bool quoted(std::size_t begin, std::size_t opener, K kind, SqlContext context, SkipRule skip, const MaskRule& rule,
              std::size_t& i) {
    std::optional<std::size_t> end = skip(s_, opener);
    if (!end) {
      out_.error = &rule;
      return false;
    }
    push(kind, begin, *end, scan_body(context, opener + 1, *end - 1));
    i = *end;
    return true;
  }

  // A run of identifier characters from i; the first character, which ends
  // at `first_end`, is included whatever it is.
  std::size_t name_run(std::size_t i, K kind, std::size_t first_end = 0) {
    std::size_t j = first_end > i ? first_end : i + 1;
    std::uint16_t f = 0;
    const char* p = s_.data();
    bool numbered = kNameByte[static_cast<unsigned char>(p[i])] == kCont;
    while (j < n_) {
      std::uint8_t what = kNameByte[static_cast<unsigned char>(p[j])];
      if (what == kCont) {
        ++j;
        continue;
      }
      if (what == kContNoWord) {
        numbered = false;
        ++j;
        continue;
      }
      if (what == kEnd) break;
      if (what == kSig) {
        f |= sqlflag::kSigil;
        ++j;
        continue;
      }
      std::size_t next = j;
      if (!ident_continue_cp(next_cp(s_, next))) break;
      f |= sqlflag::kNonAscii;
      j = next;
    }
    if (static_cast<unsigned char>(s_[i]) >= 0x80) f |= sqlflag::kNonAscii;
    if ((f & sqlflag::kNonAscii) && looks_ascii(s_.substr(i, j - i))) f |= sqlflag::kLookalike;
    std::uint8_t word = 0;
    if (kind == K::Word && numbered && f == 0 && j - i >= 2 && j - i <= sqlscan::kMaxKeyword) {
      word = word_id(i, j);
    }
    push(kind, i, j, f, word);
    return j;
  }

  // The number of the word s_[i, j), which holds ASCII letters only: each
  // byte lower-cased by its 0x20 bit, eight at a time.
  std::uint8_t word_id(std::size_t i, std::size_t j) const {
    sqlscan::FoldedWord key;
    std::size_t size = j - i;
    if (n_ - i < sqlscan::kMaxKeyword) {
      if (!sqlscan::fold_keyword_in(s_, i, j, false, key)) return 0;
    } else {
      std::uint64_t lo;
      std::uint64_t hi;
      std::memcpy(&lo, s_.data() + i, 8);
      std::memcpy(&hi, s_.data() + i + 8, 8);
      constexpr std::uint64_t kCase = 0x2020202020202020ull;
      if (size < 8) {
        lo = (lo | kCase) & (~0ull >> (8 * (8 - size)));
        hi = 0;
      } else {
        lo |= kCase;
        hi = size == 8 ? 0 : (hi | kCase) & (~0ull >> (8 * (16 - size)));
      }
      key.lo = lo;
      key.hi = hi;
      key.size = static_cast<std::uint8_t>(size);
    }
    const std::uint8_t* id = ids_.find(key);
    return id == nullptr ? 0 : *id;
  }

  std::size_t non_ascii(std::size_t i) {
    std::size_t next = i;
    std::int32_t c = next_cp(s_, next);
    if (ident_start_cp(c)) return name_run(i, K::Word, next);
    std::uint16_t f = sqlflag::kStray;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) f |= sqlflag::kOddBreak;
    push(K::Stray, i, next, f);
    return next;
  }

  // Whatever directly follows a number: a name character or a dot makes the
  // text one the server may read otherwise than we do.
  std::uint16_t glued_at(std::size_t j) const {
    if (j >= n_) return 0;
    auto c = static_cast<unsigned char>(s_[j]);
    if (c < 0x80) return (kIdentAscii[c] || c == '.') ? sqlflag::kGlued : 0;
    std::size_t next = j;
    return ident_continue_cp(next_cp(s_, next)) ? sqlflag::kGlued : 0;
  }

  // 12, 1.5, 1., .5, 1e5, 1.e-3, 0x1F: to the end the server's lexer reaches.
  std::size_t number(std::size_t i) {
    std::size_t j = i;
    if (s_[j] == '0' && j + 1 < n_ && (s_[j + 1] | 0x20) == 'x') {
      j += 2;
      while (j < n_ && is_hex(s_[j])) ++j;
      push(K::Binary, i, j, glued_at(j));
      return j;
    }
    while (j < n_ && is_digit(s_[j])) ++j;
    if (j < n_ && s_[j] == '.') {
      ++j;
      while (j < n_ && is_digit(s_[j])) ++j;
    }
    std::uint16_t f = 0;
    if (j < n_ && (s_[j] | 0x20) == 'e') {
      // An exponent without digits («1e», «1e+») may be read either way.
      ++j;
      // A "-" that begins "--" is a comment, never the exponent's sign.
      if (j < n_ && (s_[j] == '+' || (s_[j] == '-' && !(j + 1 < n_ && s_[j + 1] == '-')))) ++j;
      if (j >= n_ || !is_digit(s_[j])) f |= sqlflag::kAmbiguous;
      while (j < n_ && is_digit(s_[j])) ++j;
    }
    push(K::Number, i, j, f | glued_at(j));
    return j;
  }

  // $IDENTITY and its kind: the whole name, in ASCII letters of any case,
  // with no name character glued to it.
  std::size_t pseudo_column(std::size_t i) const {
    static constexpr std::string_view kNames[] = {"identity", "rowguid", "partition", "node_id",
                                                  "edge_id",  "from_id", "to_id"};
    std::size_t j = i + 1;
    while (j < n_ && sqlscan::kAsciiWordByte[static_cast<unsigned char>(s_[j])]) ++j;
    if (glued_at(j) != 0 && s_[j] != '.') return 0;
    std::string_view name = s_.substr(i + 1, j - i - 1);
    for (std::string_view known : kNames) {
      if (iequals_ascii(name, known)) return j;
    }
    return 0;
  }

  // $, $12, $12.5, $.5, or a pseudo-column.
  std::size_t money(std::size_t i) {
    if (std::size_t end = pseudo_column(i); end != 0) {
      push(K::PseudoColumn, i, end);
      return end;
    }
    std::size_t j = i + 1;
    while (j < n_ && is_digit(s_[j])) ++j;
    if (j < n_ && s_[j] == '.') {
      ++j;
      while (j < n_ && is_digit(s_[j])) ++j;
    }
    push(K::Money, i, j, glued_at(j));
    return j;
  }

  std::string_view s_;
  std::size_t n_;
  const sqlscan::KeywordMap<std::uint8_t>& ids_;
  SqlLex out_;
};

}  // namespace

std::uint8_t sql_word_id(std::string_view word) { return word_id_in(word, 0, word.size()); }

ByteRule sql_byte_rule(SqlContext context, unsigned char byte) {
  if (byte >= 0x80) return {ByteUse::Refused, sqlflag::kStray};
  return rules_of(context)[byte];
}

SqlLex lex_sql(std::string_view sql) {
  if (sql.size() >= UINT32_MAX) sql = sql.substr(0, UINT32_MAX - 1);
  return Lexer(sql).run();
}

std::string masked_text(std::string_view sql, const SqlLex& lex, std::string_view name_text,
                        std::vector<MaskedAt>* go_words) {
  std::string out;
  out.reserve(sql.size() + (name_text.size() > 1 ? sql.size() / 8 : 0));
  std::size_t run = 0;  // start of text copied unchanged
  auto replace = [&](const SqlToken& t, std::string_view replacement) {
    out.append(sql.data() + run, t.begin - run);
    out.append(replacement);
    run = t.end;
  };
  const std::vector<SqlToken>& tokens = lex.tokens;
  const std::vector<SqlToken>& comments = lex.comments;
  std::size_t c = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const SqlToken& t = tokens[k];
    for (; c < comments.size() && comments[c].begin < t.begin; ++c) replace(comments[c], " ");
    switch (t.kind) {
      case K::String: replace(t, "''"); break;
      case K::NString: replace(t, sql[t.begin] == 'n' ? "n''" : "N''"); break;
      case K::QuotedName: case K::BracketName: replace(t, name_text); break;
      case K::Word:
        if (go_words != nullptr && t.end - t.begin == 2 && (sql[t.begin] | 0x20) == 'g' &&
            (sql[t.begin + 1] | 0x20) == 'o') {
          go_words->push_back(MaskedAt{static_cast<std::uint32_t>(k),
                                       static_cast<std::uint32_t>(out.size() + (t.begin - run))});
        }
        break;
      default: break;
    }
  }
  for (; c < comments.size(); ++c) replace(comments[c], " ");
  out.append(sql.data() + run, sql.size() - run);
  return out;
}

}  // namespace lumra
