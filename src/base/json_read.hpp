// Reading command arguments out of JSON values, with refusal texts in the
// wording the page already knows ("invalid type: integer `1`, expected a
// boolean", "missing field `dbUser`", ...), and a strict text parser that
// refuses duplicate object keys instead of silently keeping the last one.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra::jsonread {

// How a refusal names the value it got: "integer `5`", "floating point `5.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe(const nlohmann::json& value);

// "invalid type: <describe(value)>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

std::expected<std::string, std::string> read_string(const nlohmann::json& value);
std::expected<bool, std::string> read_bool(const nlohmann::json& value);
// A number written without fraction or exponent that fits a signed 32-bit integer.
std::expected<std::int32_t, std::string> read_i32(const nlohmann::json& value);
std::expected<std::vector<std::string>, std::string> read_string_list(const nlohmann::json& value);
std::expected<std::vector<std::int32_t>, std::string> read_i32_list(const nlohmann::json& value);

// Parses JSON text. Fails with "duplicate field `k`" when any object repeats a
// key, and with the parser's description for malformed text or trailing data.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

}  // namespace lumra::jsonread
