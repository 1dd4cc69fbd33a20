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
// Every ASCII byte has a written rule in every lexical context (sql_byte_rule),
// and the lexer reads code by those rules: what the lexer cannot name, the
// guards refuse. NUL is refused everywhere (FreeTDS sends the text only up to
// it); the other control characters but TAB, LF and CR before LF are refused
// in code, comments and quoted names (a collation may give them no weight, a
// reader between the page and the server may take them for line breaks), and
// are data inside string literals, as a lone CR is inside literals and
// quoted names.
//
// Offsets are bytes into the UTF-8 text. Pure, thread-safe, one forward pass.
#pragma once
#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_scan.hpp"

namespace lumra {

// White space between tokens is not a token of its own; what it holds
// (a lone CR, another line break) is recorded in SqlLex::flags.
enum class SqlTokenKind : std::uint8_t {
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
  Operator,      // one character of + - * / % = < > ! & | ^ ~ : ?; "::" is one token
  PseudoColumn,  // $IDENTITY, $ROWGUID, $PARTITION and the graph columns $NODE_ID, $EDGE_ID, $FROM_ID, $TO_ID
  Open,
  Close,
  Comma,
  Dot,
  Semicolon,
  OpenBrace,
  CloseBrace,
  Stray,  // a character T-SQL code cannot hold (or ill-formed UTF-8)
};

// Facts about one token, or about the white space before it (bit flags).
namespace sqlflag {
inline constexpr std::uint16_t kLoneCr = 1;        // a CR not followed by LF
inline constexpr std::uint16_t kOddBreak = 2;      // VT, FF, U+0085, U+2028 or U+2029
inline constexpr std::uint16_t kBrace = 4;         // "{" or "}", as a token or inside a comment
inline constexpr std::uint16_t kNested = 8;        // a block comment holding another opener
inline constexpr std::uint16_t kGlued = 16;        // a number directly followed by a name character or a dot
inline constexpr std::uint16_t kAmbiguous = 32;    // an exponent without digits
inline constexpr std::uint16_t kNonAscii = 64;     // a word with characters outside ASCII
inline constexpr std::uint16_t kLookalike = 128;   // a non-ASCII word whose upper case or folded form is ASCII
inline constexpr std::uint16_t kStray = 256;       // a Stray token
inline constexpr std::uint16_t kSigil = 512;       // a name with @, # or $ after its first character
inline constexpr std::uint16_t kNul = 1024;        // a NUL byte, wherever it stands
inline constexpr std::uint16_t kControl = 2048;    // another control character but TAB, LF and CR, or DEL
inline constexpr std::uint16_t kParam = 4096;      // "?" in code: an ODBC parameter marker
inline constexpr std::uint16_t kBackslash = 8192;  // "\" in code, or before a line break in a comment or name
}  // namespace sqlflag

// The lexical contexts; each gives every ASCII byte a rule of its own.
enum class SqlContext : std::uint8_t {
  Code,          // between tokens
  LineComment,   // after --
  BlockComment,  // inside /* ... */
  String,        // inside '...'
  NString,       // inside N'...'
  QuotedName,    // inside "..."
  BracketName,   // inside [...]
};
inline constexpr std::size_t kSqlContextCount = 7;

// What an ASCII byte is in a context.
enum class ByteUse : std::uint8_t {
  Part,     // part of the token it stands in (a name, number, literal or comment)
  Own,      // a token of its own, or the opener of one (operators, punctuation, quotes)
  Space,    // white space between tokens (in a line comment: the LF that ends it)
  Refused,  // the text is refused
};

struct ByteRule {
  ByteUse use;
  // For a refused byte, the sqlflag fault it raises. For a byte allowed only
  // beside another, the fault raised when that neighbour is missing: CR only
  // before LF (outside literals and quoted names), "!" only before "=", "<"
  // or ">", and "\" in a comment or a quoted name never right before a line
  // break (the server joins such lines). 0 for the others.
  std::uint16_t fault = 0;
  // In code: the token a byte that stands alone makes (an operator, a
  // parenthesis, a brace, a stray byte), kept with its fault so the text can
  // be judged whole.
  SqlTokenKind token = SqlTokenKind::Stray;
  // In code: the byte may begin a longer token (a comment, a literal, a
  // quoted name, a number, "::"), which the lexer reads on.
  bool opens = false;
};

// The rule of ASCII byte `byte` (0..127) in `context`.
ByteRule sql_byte_rule(SqlContext context, unsigned char byte);

// The words the scanners react to, each with a number (its index here).
// The lexer looks a Word up once (ASCII letters, any case) and puts the
// number into SqlToken::word; every other word gets 0. A scanner gives the
// numbers its own meanings with a WordTable.
inline constexpr std::string_view kSqlWords[] = {
    "",
    "insert", "update", "delete", "merge", "truncate", "drop", "alter", "create", "grant", "revoke", "deny",
    "exec", "execute", "openrowset", "openquery", "opendatasource", "bulk", "shutdown", "reconfigure",
    "backup", "restore", "declare", "set", "if", "while", "begin", "commit", "rollback", "save", "tran",
    "transaction", "waitfor", "dbcc", "kill", "use", "setuser", "revert", "writetext", "updatetext",
    "readtext", "print", "raiserror", "goto", "return", "open", "close", "deallocate", "trigger", "checkpoint",
    "receive", "send", "break", "continue", "throw", "add", "conversation", "into", "call", "select", "with",
    "union", "except", "intersect", "all", "any", "some", "apply", "cross", "outer", "top", "percent", "ties",
    "rollup", "cube", "from", "join", "where", "having", "on", "and", "or", "not", "in", "exists", "when",
    "then", "else", "case", "by", "between", "like", "is", "as", "values", "escape", "distinct", "group",
    "order", "option", "for", "xml", "json", "browse", "containstable", "freetexttable", "changetable",
    "changes", "version", "predict", "data", "xmlnamespaces", "nolock", "readuncommitted", "readcommitted",
    "repeatableread", "serializable", "snapshot", "holdlock", "updlock", "xlock", "rowlock", "paglock",
    "tablock", "tablockx", "nowait", "readpast", "index", "forceseek", "forcescan", "noexpand", "fastfirstrow",
    "oj", "hint", "plan", "fetch", "lineno", "row", "rows", "first", "next", "table",
};

struct SqlToken {
  std::uint32_t begin;
  std::uint32_t end;
  SqlTokenKind kind;
  std::uint8_t word;  // index into kSqlWords, 0 for other words and tokens
  std::uint16_t flags;
};

// The number of a word (compared in ASCII letters of any case), 0 when it
// is not one of kSqlWords.
std::uint8_t sql_word_id(std::string_view word);

// One scanner's meanings of the numbered words; a word missing from
// kSqlWords is a programming error caught when the table is built.
template <class V>
class WordTable {
 public:
  WordTable(std::initializer_list<std::pair<std::string_view, V>> entries) {
    for (const auto& [text, value] : entries) {
      std::uint8_t id = sql_word_id(text);
      if (id == 0) std::abort();
      values_[id] = value;
    }
  }
  const V& operator[](std::uint8_t id) const { return values_[id]; }

 private:
  std::array<V, 256> values_{};
};

struct SqlLex {
  // Every token but comments, in order.
  std::vector<SqlToken> tokens;
  // The comments, in order (kept apart: no scanner but the masking needs them).
  std::vector<SqlToken> comments;
  // The first construct that is not closed; the tokens then stop before it.
  const MaskRule* error = nullptr;
  // Every token's flags, and those of the white space, or-ed together.
  std::uint16_t flags = 0;
};

// Texts beyond 4 GiB are cut there (offsets are 32-bit); no query is that long.
SqlLex lex_sql(std::string_view sql);

// A token and where it stands in the masked text.
struct MaskedAt {
  std::uint32_t token;
  std::uint32_t offset;
};

// The masked text of the splitter, built from a lexed text without unclosed
// constructs: comments read " ", literals "''" (N-literals "N''"), quoted
// names `name_text` ("x", or " x " so a name never glues to a neighbouring
// word). When `go_words` is given, it gets the masked offset of every word
// GO (any case), for finding batch-separator lines.
std::string masked_text(std::string_view sql, const SqlLex& lex, std::string_view name_text,
                        std::vector<MaskedAt>* go_words = nullptr);

}  // namespace lumra
