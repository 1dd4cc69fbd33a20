/*
 * Implements the byte-level skip rules for comments, string literals and quoted names, and the
 * character tests and keyword folding the scanners use. The three quoted constructs share one
 * helper, in which a doubled closer escapes itself; line and block comments each have their own
 * walk. Keyword folding packs up to sixteen lower-cased ASCII characters into two 64-bit words. It
 * takes a word-at-a-time path for plain ASCII and falls back to ICU case folding for other text.
 * fold_keyword_in loads straight from the surrounding text when sixteen bytes remain, and
 * otherwise defers to fold_keyword.
 */
#include "core/sql_scan.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstring>

namespace lumra {

namespace {

// Shared body of the three quoted constructs: a doubled closer is an escaped
// closer, a single one ends the construct.
std::optional<std::size_t> skip_quoted(std::string_view text, std::size_t at, char closer) {
  // Scanning starts just past the opener. For 'it''s' at 0, the quote at 3 is doubled, so i
  // becomes 5; the quote at 6 is single, so the answer is 7.
  std::size_t i = at + 1;
  while (i < text.size()) {
    std::size_t hit = text.find(closer, i);
    // If no closer remains, the construct is unclosed.
    if (hit == std::string_view::npos) return std::nullopt;
    if (hit + 1 < text.size() && text[hit + 1] == closer) {
      i = hit + 2;
      continue;
    }
    return hit + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> skip_line_comment(std::string_view text, std::size_t at) {
  for (std::size_t hit = text.find_first_of("\n\r", at); hit != std::string_view::npos;
       hit = text.find_first_of("\n\r", hit + 1)) {
    // The CR of a CR LF pair stays inside the comment, so a line ending CR LF
    // masks as it would with LF alone.
    if (text[hit] == '\n' || hit + 1 == text.size() || text[hit + 1] != '\n') return hit;
  }
  // A comment with no line ending runs to the end of the text, so this rule never answers nothing.
  return text.size();
}

std::optional<std::size_t> skip_block_comment(std::string_view text, std::size_t at) {
  // depth counts the openers not yet closed. The opener at `at` is counted on the first pass.
  std::size_t depth = 0;
  std::size_t i = at;
  while (i + 1 < text.size()) {
    char a = text[i];
    char b = text[i + 1];
    if (a == '/' && b == '*') {
      ++depth;
      i += 2;
    } else if (a == '*' && b == '/') {
      // depth is at least 1 here: the opener at `at` is the first pair found.
      if (--depth == 0) return i + 2;
      i += 2;
    } else {
      ++i;
    }
  }
  // Text that ends with depth still above zero leaves the outermost comment unclosed.
  return std::nullopt;
}

std::optional<std::size_t> skip_string_literal(std::string_view text, std::size_t at) {
  return skip_quoted(text, at, '\'');
}

std::optional<std::size_t> skip_quoted_name(std::string_view text, std::size_t at) {
  return skip_quoted(text, at, '"');
}

std::optional<std::size_t> skip_bracket_name(std::string_view text, std::size_t at) {
  return skip_quoted(text, at, ']');
}

namespace sqlscan {

std::int32_t next_cp(std::string_view text, std::size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  // ASCII bytes are decoded without calling into ICU.
  if (b < 0x80) {
    ++i;
    return b;
  }
  int32_t idx = static_cast<int32_t>(i);
  UChar32 c;
  // U8_NEXT moves idx past the sequence and sets c negative for ill-formed input.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), idx, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(idx);
  return c < 0 ? -1 : c;
}

bool is_word_cp(std::int32_t c) {
  if (c < 0) return false;
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // Non-ASCII code points are word characters when their general category is any letter or any
  // number.
  int32_t mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_digit_cp(std::int32_t c) {
  if (c < 0) return false;
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

std::string fold_ascii_word(std::string_view word, std::size_t max_len) {
  std::string out;
  std::size_t i = 0;
  while (i < word.size()) {
    // This check runs before each character, so a word of exactly max_len characters still folds.
    if (out.size() >= max_len) return {};
    auto b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    std::int32_t c = next_cp(word, i);
    if (c < 0) return {};
    UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    // If any folded character falls outside ASCII, the whole fold fails.
    if (f >= 0x80) return {};
    out.push_back(static_cast<char>(f));
  }
  return out;
}

bool fold_keyword_in(std::string_view text, std::size_t begin, std::size_t end, bool unicode, FoldedWord& out) {
  std::size_t size = end - begin;
  // Both eight-byte loads must stay inside the text, so sixteen bytes must remain from begin.
  if (size <= kMaxKeyword && text.size() - begin >= kMaxKeyword) {
    // Whole eight-byte loads inside the text, masked to the word: no byte
    // copies that would stall the loads.
    std::uint64_t lo;
    std::uint64_t hi;
    std::memcpy(&lo, text.data() + begin, 8);
    std::memcpy(&hi, text.data() + begin + 8, 8);
    if (size < 8) {
      // Sizes 0 and 8 are special-cased, because shifting a 64-bit value by 64 is undefined.
      lo &= size == 0 ? 0 : (~0ull >> (8 * (8 - size)));
      hi = 0;
    } else if (size < 16) {
      hi &= size == 8 ? 0 : (~0ull >> (8 * (16 - size)));
    }
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    if (((lo | hi) & kHigh) == 0) {
      auto lower = [](std::uint64_t x) {
        // No byte exceeds 0x7F here, so the additions never carry between bytes. For 'A' (0x41),
        // at_least_a gives 0x80 and above_z gives 0x66. 0x80 shifted right by two gives 0x20,
        // which turns 0x41 into 0x61.
        std::uint64_t at_least_a = x + (0x80 - 'A') * kOnes;
        std::uint64_t above_z = x + (0x80 - 'Z' - 1) * kOnes;
        return x | (((at_least_a & ~above_z) & kHigh) >> 2);
      };
      out.lo = lower(lo);
      out.hi = lower(hi);
      out.size = static_cast<std::uint8_t>(size);
      return true;
    }
  }
  // Non-ASCII bytes, or too little remaining text, fall back to the byte-by-byte fold.
  return fold_keyword(text.substr(begin, size), unicode, out);
}

bool fold_keyword(std::string_view word, bool unicode, FoldedWord& out) {
  // out is reset so the slow path can OR characters into zeroed words.
  out = FoldedWord{};
  if (word.size() <= kMaxKeyword) {
    // Plain ASCII words, the common case: eight bytes at a time.
    std::uint64_t part[2] = {0, 0};
    if (word.size() == kMaxKeyword) {
      std::memcpy(part, word.data(), kMaxKeyword);
    } else {
      std::memcpy(part, word.data(), word.size());
    }
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    if (((part[0] | part[1]) & kHigh) == 0) {
      for (std::uint64_t& x : part) {
        std::uint64_t at_least_a = x + (0x80 - 'A') * kOnes;
        std::uint64_t above_z = x + (0x80 - 'Z' - 1) * kOnes;
        x |= ((at_least_a & ~above_z) & kHigh) >> 2;
      }
      out.lo = part[0];
      out.hi = part[1];
      out.size = static_cast<std::uint8_t>(word.size());
      return true;
    }
  } else if (!unicode || word.size() > 4 * kMaxKeyword) {
    return false;
  }
  std::size_t i = 0;
  while (i < word.size()) {
    if (out.size >= kMaxKeyword) return false;
    auto b = static_cast<unsigned char>(word[i]);
    std::uint64_t folded;
    if (b < 0x80) {
      folded = b >= 'A' && b <= 'Z' ? b + 32 : b;
      ++i;
    } else {
      if (!unicode) return false;
      std::int32_t c = next_cp(word, i);
      if (c < 0) return false;
      UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (f >= 0x80) return false;
      folded = static_cast<std::uint64_t>(f);
    }
    // Character k goes to bits 8k of lo, or to bits 8(k−8) of hi.
    if (out.size < 8) {
      out.lo |= folded << (8 * out.size);
    } else {
      out.hi |= folded << (8 * (out.size - 8));
    }
    ++out.size;
  }
  return true;
}

std::string to_upper_full(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same whatever the default locale is. A full mapping may
  // lengthen the text.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace sqlscan
}  // namespace lumra
