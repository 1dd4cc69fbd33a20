#include "platform/dropped_uris.hpp"

namespace lumra::platform {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string url_scheme_of(std::string_view text) {
  // Leading and trailing C0 controls and blanks are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  std::string scheme;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;  // a URL parser drops these anywhere
    if (c == ':') {
      return scheme;
    }
    bool valid = scheme.empty() ? is_alpha(c) : (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
    if (!valid) return {};
    scheme += lower(c);
  }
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
    std::string_view line = list.substr(0, end == std::string_view::npos ? list.size() : end + 1);
    list.remove_prefix(line.size());
    std::string_view body = line;
    while (!body.empty() && static_cast<unsigned char>(body.front()) <= 0x20) body.remove_prefix(1);
    while (!body.empty() && static_cast<unsigned char>(body.back()) <= 0x20) body.remove_suffix(1);
    if (body.empty() || body.front() == '#' || dropped_uri_allowed(body)) out += line;
  }
  return out;
}

std::string filter_url_with_title(std::string_view text) {
  std::string_view address = text.substr(0, text.find('\n'));
  return dropped_uri_allowed(address) ? std::string(text) : std::string();
}

}  // namespace lumra::platform
