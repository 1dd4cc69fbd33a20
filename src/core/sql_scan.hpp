// Lexical building blocks of the T-SQL lexer (sql_lexer.hpp): the masking
// table (how comments, string literals and quoted names are stepped over)
// and the character classes and keyword folding the scanners use.
//
// All indices are byte offsets into UTF-8 text. Every opener and closer is
// ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII, so stepping over
// bytes finds exactly the constructs a walk over characters would find.
// Ill-formed UTF-8 is never an error: the bytes are just not word characters.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// A skip rule receives the text and the index of the opener's first character
// and answers the index where scanning resumes, or nothing when the construct
// is not closed. Skip rules only move forward and never read outside the text.
using SkipRule = std::optional<std::size_t> (*)(std::string_view text, std::size_t at);

// Ends at the first line feed or lone carriage return (SQL Server ends a line
// comment at either; the CR of a CR LF pair belongs to the comment); answers
// that character's index, or the end of the text. Always found.
std::optional<std::size_t> skip_line_comment(std::string_view text, std::size_t at);
// Nested "/* ... */"; answers the index just after the "*/" that closes the opener.
// Iterative, so deep nesting costs no stack.
std::optional<std::size_t> skip_block_comment(std::string_view text, std::size_t at);
// '...' with '' as an escaped quote.
std::optional<std::size_t> skip_string_literal(std::string_view text, std::size_t at);
// "..." with "" as an escaped double quote.
std::optional<std::size_t> skip_quoted_name(std::string_view text, std::size_t at);
// [...] with ]] as an escaped bracket.
std::optional<std::size_t> skip_bracket_name(std::string_view text, std::size_t at);

struct MaskRule {
  std::string_view opener;
  SkipRule skip;
  std::string_view replacement;
  std::string_view message;
};

inline constexpr std::string_view kUnclosedComment = "neukončený komentář";
inline constexpr std::string_view kUnclosedString = "neukončený řetězec";
inline constexpr std::string_view kUnclosedName = "neukončený název v závorkách";

// Row order matters only for reporting; the openers never overlap.
inline constexpr std::array<MaskRule, 5> MASK_RULES{{
    {"--", &skip_line_comment, " ", kUnclosedComment},
    {"/*", &skip_block_comment, " ", kUnclosedComment},
    {"'", &skip_string_literal, "''", kUnclosedString},
    {"\"", &skip_quoted_name, "x", kUnclosedName},
    {"[", &skip_bracket_name, "x", kUnclosedName},
}};

namespace sqlscan {

// Decodes the code point at text[i] and advances i; ill-formed input yields -1
// and advances by at least one byte.
std::int32_t next_cp(std::string_view text, std::size_t& i);

// A word character as the regular-expression class \w has it with Unicode
// properties: letters, numbers (any category N) and the underscore.
bool is_word_cp(std::int32_t c);
// A Unicode decimal digit (\d).
bool is_digit_cp(std::int32_t c);

// The word folded by Unicode simple case folding, when every folded character
// is ASCII and the word has at most `max_len` characters; otherwise empty.
std::string fold_ascii_word(std::string_view word, std::size_t max_len);

// ASCII letters, digits and "_": the bytes that never need decoding to be
// known as word characters.
inline constexpr std::array<bool, 256> kAsciiWordByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return t;
}();

// A keyword candidate, lower-cased into a fixed buffer (no allocation).
struct FoldedWord {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint8_t size = 0;
  bool operator==(const FoldedWord&) const = default;
};
inline constexpr std::size_t kMaxKeyword = 16;

// Folds `word` when it has at most kMaxKeyword characters that all fold to
// ASCII: by Unicode simple case folding when `unicode`, else ASCII letters
// only (a non-ASCII character then fails the fold).
bool fold_keyword(std::string_view word, bool unicode, FoldedWord& out);
// The same for the word text[begin, end), faster where the text goes on
// beyond the word.
bool fold_keyword_in(std::string_view text, std::size_t begin, std::size_t end, bool unicode, FoldedWord& out);

// A fixed keyword table with open addressing; built once, read-only after.
template <class V>
class KeywordMap {
 public:
  KeywordMap(std::initializer_list<std::pair<std::string_view, V>> entries) { fill(entries); }
  template <class Range>
  explicit KeywordMap(const Range& entries) {
    fill(entries);
  }
  const V* find(const FoldedWord& key) const {
    for (std::size_t i = slot(key);; i = (i + 1) % kSlots) {
      if (!slots_[i].used) return nullptr;
      if (slots_[i].key == key) return &slots_[i].value;
    }
  }

 private:
  template <class Range>
  void fill(const Range& entries) {
    for (const auto& [text, value] : entries) {
      FoldedWord key;
      fold_keyword(text, false, key);
      std::size_t i = slot(key);
      while (slots_[i].used) i = (i + 1) % kSlots;
      slots_[i] = Slot{true, key, value};
    }
  }

  static constexpr std::size_t kSlots = 512;  // at most about a quarter full
  static std::size_t slot(const FoldedWord& k) {
    std::uint64_t h = (k.lo * 0x9E3779B97F4A7C15ull) ^ (k.hi * 0xC2B2AE3D27D4EB4Full) ^ k.size;
    return static_cast<std::size_t>(h >> 55);
  }
  struct Slot {
    bool used = false;
    FoldedWord key;
    V value{};
  };
  std::array<Slot, kSlots> slots_{};
};

// Full Unicode upper-case mapping (root locale).
std::string to_upper_full(std::string_view s);

}  // namespace sqlscan
}  // namespace lumra
