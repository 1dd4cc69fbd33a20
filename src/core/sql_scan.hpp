// Lexical building blocks shared by the SQL guards and the table extraction:
// the masking table (how comments, string literals and quoted names are
// recognised and stepped over) and the character classes the scanners use.
//
// All indices are byte offsets into UTF-8 text. Every opener and closer is
// ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII, so stepping over
// bytes finds exactly the constructs a walk over characters would find.
// Ill-formed UTF-8 is never an error: the bytes are just not word characters.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// A skip rule receives the text and the index of the opener's first character
// and answers the index where scanning resumes, or nothing when the construct
// is not closed. Skip rules only move forward and never read outside the text.
using SkipRule = std::optional<std::size_t> (*)(std::string_view text, std::size_t at);

// Ends at the first line feed or carriage return (SQL Server ends a line
// comment at either); answers that character's index, or the end of the text.
// Always found.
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

// The row whose opener begins at text[at], if any ("-" or "/" as the last
// character opens nothing).
const MaskRule* mask_rule_at(std::string_view text, std::size_t at);

namespace sqlscan {

// Decodes the code point at text[i] and advances i; ill-formed input yields -1
// and advances by at least one byte.
std::int32_t next_cp(std::string_view text, std::size_t& i);

// A word character as the regular-expression class \w has it with Unicode
// properties: letters, numbers (any category N) and the underscore.
bool is_word_cp(std::int32_t c);
// White space as \s has it with Unicode properties (tab, LF, VT, FF, CR and
// every separator), widened by the Unicode White_Space property.
bool is_space_cp(std::int32_t c);
// A Unicode decimal digit (\d).
bool is_digit_cp(std::int32_t c);

// The word folded by Unicode simple case folding, when every folded character
// is ASCII and the word has at most `max_len` characters; otherwise empty.
// Keywords are compared against this.
std::string fold_ascii_word(std::string_view word, std::size_t max_len);

// Full Unicode upper-case mapping (root locale).
std::string to_upper_full(std::string_view s);

}  // namespace sqlscan
}  // namespace lumra
