// Text helpers shared by every module. All text is UTF-8 in std::string unless
// a name says otherwise; ODBC text crosses as UTF-16 in std::u16string.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// Trims Unicode White_Space at both ends. U+FEFF (byte-order mark) is not white space.
std::string trim_ws(std::string_view s);
std::string_view trim_ws_view(std::string_view s);

// Full Unicode lower-case mapping (root locale), as for INI section names and keys.
std::string to_lower_full(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
// Trims ASCII blanks (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim_ascii(std::string_view s);

bool is_valid_utf8(std::string_view s);
// Every byte taken as the code point of the same number.
std::string latin1_to_utf8(std::string_view bytes);
// File content as text: valid UTF-8 unchanged, anything else read as ISO-8859-1.
std::string decode_text_bytes(std::string bytes);

// Ill-formed input (invalid UTF-8, unpaired surrogates) becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

// Decimal i32 with an optional leading '+' or '-'; nothing else is allowed
// (no blanks, no empty digits, no overflow).
std::optional<std::int32_t> parse_i32(std::string_view s);

}  // namespace lumra
