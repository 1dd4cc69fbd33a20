/*
 * Decides which dragged-in texts may reach the web view. url_scheme_of reads a scheme the way a
 * URL parser does, and dropped_uri_allowed admits http, https and file. The two filters apply that
 * test to each line of a uri-list, or to the address line of an address-with-title.
 * dropped_address_texts lists every form of each line that WebKit might parse, trimming by whole
 * UTF-8 code points with ICU. Nothing keeps state between calls.
 */
#include "platform/dropped_uris.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace lumra::platform {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Example: " \tJava\nScript:x" loses its leading blank and tab, skips the inner line break, and
// gives "javascript".
std::string url_scheme_of(std::string_view text) {
  // Leading and trailing C0 controls and blanks are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  std::string scheme;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;  // a URL parser drops these anywhere
    if (c == ':') {
      return scheme;
    }
    // The first character must be a letter, so "1http:x" has no scheme and is refused.
    bool valid = scheme.empty() ? is_alpha(c) : (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
    if (!valid) return {};
    scheme += lower(c);
  }
  // Text with no colon has no scheme, so it is never allowed.
  return {};
}

bool dropped_uri_allowed(std::string_view uri) {
  const std::string scheme = url_scheme_of(uri);
  return scheme == "https" || scheme == "http" || scheme == "file";
}

std::string filter_uri_list(std::string_view list) {
  std::string out;
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    // Each line is taken with its LF, so a kept line is copied unchanged, line ending included.
    std::string_view line = list.substr(0, end == std::string_view::npos ? list.size() : end + 1);
    list.remove_prefix(line.size());
    std::string_view body = line;
    while (!body.empty() && static_cast<unsigned char>(body.front()) <= 0x20) body.remove_prefix(1);
    while (!body.empty() && static_cast<unsigned char>(body.back()) <= 0x20) body.remove_suffix(1);
    // The trimmed body only decides; blank and comment lines stay in the output.
    if (body.empty() || body.front() == '#' || dropped_uri_allowed(body)) out += line;
  }
  return out;
}

std::string filter_url_with_title(std::string_view text) {
  // With no line break, find gives npos and the whole text is tested as the address.
  std::string_view address = text.substr(0, text.find('\n'));
  return dropped_uri_allowed(address) ? std::string(text) : std::string();
}

namespace {

// The code point that begins at `at` (moving `at` past it); -1 for a byte
// that is not UTF-8.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(at);
  // On an ill-formed byte U8_NEXT still advances and sets c negative, so trimming stops there.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c;
}

UChar32 previous_code_point(std::string_view text, std::size_t& end) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(end);
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  end = static_cast<std::size_t>(i);
  return c;
}

// How WebKit trims a line of a dropped list.
bool webkit_trims(UChar32 c) {
  if (c < 0) return false;
  // Within Latin-1 only space and tab through CR are trimmed, so U+00A0 stays.
  if (c < 0x100) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_charDirection(c) == U_WHITE_SPACE_NEUTRAL;
}

// Every blank Unicode knows, and the controls a URL parser drops.
bool any_blank(UChar32 c) { return c >= 0 && (c <= 0x20 || u_isUWhiteSpace(c) || u_charDirection(c) == U_WHITE_SPACE_NEUTRAL); }

std::string_view trimmed(std::string_view text, bool (*trims)(UChar32)) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t next = begin;
    if (!trims(next_code_point(text, next))) break;
    begin = next;
  }
  // The back walk never passes begin, so an all-blank line comes out empty.
  while (end > begin) {
    std::size_t previous = end;
    if (!trims(previous_code_point(text, previous))) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

// Example: "a\n #x" gives the whole text and "a". The second line trims to "#x", a comment, and is
// skipped; duplicates and empty texts are never added.
std::vector<std::string> dropped_address_texts(std::string_view text) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view t) {
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) return;
    out.emplace_back(t);
  };
  add(text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string_view webkit = trimmed(line, webkit_trims);
    if (webkit.empty() || webkit.front() == '#') continue;
    add(webkit);
    add(line);
    add(trimmed(line, any_blank));
  }
  return out;
}

}  // namespace lumra::platform
