// The one T-SQL lexer: the text as the server cuts it into tokens. The
// splitter, both guards and the table extraction read these tokens; where a
// number, comment, literal or name ends is decided here and nowhere else.
//
// Besides the tokens, the lexer records the lexical facts the guards refuse
// on, because a driver or the server may read the text differently from us
// there: braces (ODBC drivers rewrite {...} escapes before sending), nested
// block comments (the driver does not nest them, the server does), a lone CR
// and other line breaks outside literals, characters no T-SQL code can hold,
// words that only look like ASCII, and numbers glued to what follows.
//
// Offsets are bytes into the UTF-8 text. Pure, thread-safe, one forward pass.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_scan.hpp"

namespace lumra {

enum class SqlTokenKind : std::uint8_t {
  Space,         // blanks, tabs, line breaks (a run of them)
  LineComment,   // -- to the end of the line (the line break is not in it)
  BlockComment,  // /* ... */, nesting as the server nests
  String,        // '...'
  NString,       // N'...'
  QuotedName,    // "..."
  BracketName,   // [...]
  Number,        // 12  1.5  1.  .5  1e5  1.e-3
  Money,         // $12.5  $.5  $
  Binary,        // 0x1F  0x
  Word,          // a regular identifier or keyword
  Variable,      // @x  @@x
  TempName,      // #x  ##x
  Operator,      // one character of + - * / % = < > ! & | ^ ~ : ? and the like; "::" is one token
  Open,
  Close,
  Comma,
  Dot,
  Semicolon,
  OpenBrace,
  CloseBrace,
  Stray,  // a character T-SQL code cannot hold (or ill-formed UTF-8)
};

// Facts about one token (bit flags).
namespace sqlflag {
inline constexpr std::uint8_t kLoneCr = 1;       // a CR not followed by LF
inline constexpr std::uint8_t kOddBreak = 2;     // VT, FF, U+0085, U+2028 or U+2029
inline constexpr std::uint8_t kBrace = 4;        // "{" or "}" inside a comment
inline constexpr std::uint8_t kNested = 8;       // a block comment holding another opener
inline constexpr std::uint8_t kGlued = 16;       // a number directly followed by a name character or a dot
inline constexpr std::uint8_t kAmbiguous = 32;   // an exponent without digits
inline constexpr std::uint8_t kNonAscii = 64;    // a word with characters outside ASCII
inline constexpr std::uint8_t kLookalike = 128;  // a non-ASCII word whose upper case or folded form is ASCII
}  // namespace sqlflag

struct SqlToken {
  std::uint32_t begin;
  std::uint32_t end;
  SqlTokenKind kind;
  std::uint8_t flags;
};

struct SqlLex {
  std::vector<SqlToken> tokens;
  // The first construct that is not closed; the tokens then stop before it.
  const MaskRule* error = nullptr;
  // Every token's flags or-ed together.
  std::uint8_t flags = 0;
};

// Texts beyond 4 GiB are cut there (offsets are 32-bit); no query is that long.
SqlLex lex_sql(std::string_view sql);

// Tokens that carry meaning (not white space or comments).
inline bool is_significant(SqlTokenKind k) {
  return k != SqlTokenKind::Space && k != SqlTokenKind::LineComment && k != SqlTokenKind::BlockComment;
}

// The masked text of the splitter, built from the tokens: comments read " ",
// literals "''" (N-literals "N''"), quoted names `name_text` ("x", or " x " so
// a name never glues to a neighbouring word). When `offsets` is given, it gets
// each token's offset in the masked text.
std::string masked_text(std::string_view sql, const std::vector<SqlToken>& tokens, std::string_view name_text,
                        std::vector<std::uint32_t>* offsets = nullptr);

}  // namespace lumra
