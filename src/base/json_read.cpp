/*
 * Reads values out of a parsed nlohmann::json and, on a mismatch, answers error text such as
 * "invalid type: string "x", expected a string" instead of throwing. describe shows a value's kind
 * and content for those messages, and quoted and float_text keep texts and floats readable. The
 * typed readers check the JSON kind first; for lists, read_list applies one element reader to each
 * element. parse_strict parses text while keeping the keys of each open object, so a repeated key
 * is refused.
 */
#include "base/json_read.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <set>

namespace lumra::jsonread {

namespace {

// Debug form of a text: quoted, with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  // to_chars gives the shortest form, which drops the point of a whole number: 3.0 would read "3"
  // and look like an integer, so ".0" is added. "1e+20", "inf" and "nan" already show that they
  // are floats.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

template <class T, class Reader>
std::expected<std::vector<T>, std::string> read_list(const nlohmann::json& value, Reader reader) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // The first element that fails ends the read, and its own error is answered unchanged, without
    // the element's position.
    auto item = reader(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown value";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::expected<std::string, std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::int32_t, std::string> read_i32(const nlohmann::json& value) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // nlohmann stores a non-negative integer literal as number_unsigned, so here only the upper
  // bound is checked; 2147483648 answers "invalid value: integer `2147483648`, expected i32".
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) return std::unexpected("invalid value: " + describe(value) + ", expected i32");
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < lo || v > hi) return std::unexpected("invalid value: " + describe(value) + ", expected i32");
    return static_cast<std::int32_t>(v);
  }
  // Floats such as 1.0, and all values that are not numbers, end here as a type error, not a value
  // error.
  return std::unexpected(invalid_type(value, "i32"));
}

std::expected<std::vector<std::string>, std::string> read_string_list(const nlohmann::json& value) {
  return read_list<std::string>(value, read_string);
}

std::expected<std::vector<std::int32_t>, std::string> read_i32_list(const nlohmann::json& value) {
  return read_list<std::int32_t>(value, read_i32);
}

std::expected<nlohmann::json, std::string> parse_strict(std::string_view text) {
  // A stack of key sets, one per object being parsed, so the same key in two different or nested
  // objects is not a duplicate.
  std::vector<std::set<std::string>> seen;  // keys of each open object
  std::string duplicate;
  bool has_duplicate = false;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      seen.emplace_back();
    } else if (event == E::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == E::key && !seen.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Only the first repeated key is kept for the message; parsing goes on, because the callback
      // returns true.
      if (!seen.back().insert(key).second && !has_duplicate) {
        has_duplicate = true;
        duplicate = key;
      }
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // A syntax error is answered first, by the catch above; a duplicate is reported only for text
  // that parsed.
  if (has_duplicate) return std::unexpected(duplicate_field(duplicate));
  return value;
}

}  // namespace lumra::jsonread
