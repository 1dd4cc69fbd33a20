/*
 * Text helpers built on ICU's UTF-8 and UTF-16 macros. next_code_point decodes one UTF-8 code
 * point at a time and drives the white-space trim, the validity check and the UTF-16 conversion,
 * while append_utf8 encodes code points back for the Latin-1 and UTF-16 roads. The ASCII helpers
 * work byte by byte and leave bytes from 0x80 up untouched. parse_i32 builds its value in 64 bits
 * so that it can check the range itself.
 */
#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/utf16.h>

#include <charconv>

namespace lumra {

namespace {

// Decodes one code point at s[i]; advances i. Invalid sequences yield a negative value.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  // U8_NEXT takes an int32_t index. Copying i in and back out moves the caller past the whole
  // sequence, or past the bytes judged invalid.
  int32_t idx = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c;
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
  (void)error;  // four bytes always hold one code point
  out.append(buf, static_cast<std::size_t>(len));
}

}  // namespace

std::string_view trim_ws_view(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    // The scratch index means begin only moves past white space. An invalid sequence stops the
    // scan and stays in the result.
    UChar32 c = next_code_point(s, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    int32_t idx = static_cast<int32_t>(end);
    UChar32 c;
    // U8_PREV never steps back before begin, so the back scan cannot reach the trimmed front. For
    // example, "  a " gives begin 2 and end 3, so the result is "a".
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin), idx, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(idx);
  }
  return s.substr(begin, end - begin);
}

std::string trim_ws(std::string_view s) { return std::string(trim_ws_view(s)); }

std::string to_lower_full(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The full mapping can change length: U+0130 lowers to "i" plus a combining dot above.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(blanks);
  // An empty or all-blank input gives an empty view.
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_code_point(s, i) < 0) return false;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Each byte from 0x80 up becomes two bytes, which is why the reserve is twice the size; 0xE9
  // becomes C3 A9.
  for (unsigned char b : bytes) append_utf8(out, b);
  return out;
}

std::string decode_text_bytes(std::string bytes) {
  // Latin-1 text that happens to form valid UTF-8 is kept as UTF-8.
  if (is_valid_utf8(bytes)) return bytes;
  return latin1_to_utf8(bytes);
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    UChar32 c = next_code_point(s, i);
    // next_code_point has already advanced i past the bad bytes, so the loop still progresses.
    if (c < 0) c = 0xFFFD;
    // U+1F600 becomes D83D DE00.
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t u = s[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    UChar32 c = u;
    // A lead followed by a trail joins into one code point. A lone lead or a lone trail becomes
    // U+FFFD.
    if (U16_IS_LEAD(u) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(u, s[i + 1]);
      ++i;
    } else if (U16_IS_SURROGATE(u)) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    // The cap at 2147483648 lets "-2147483648" through and keeps long digit strings from
    // overflowing int64. An unsigned "2147483648" is then refused by the range check below.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace lumra
