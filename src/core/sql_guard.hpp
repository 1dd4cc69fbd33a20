// Guards that decide, from the text alone, whether SQL sent by the page may go
// to the database: one read query, or one call of the program's own write
// procedures. Both read the tokens of the one T-SQL lexer (sql_lexer.hpp), in
// which comments, string literals and quoted names can no longer look like
// keywords; the text that is finally executed is the original one.
//
// Everything here is pure and thread-safe; scanning is linear in the input.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_scan.hpp"

namespace lumra {

struct SqlSplit {
  // The whole text with every comment replaced by " ", every string literal
  // by "''" and every quoted name by "x"; line structure outside them kept.
  std::string masked;
  // Trimmed, non-empty statements of the masked text, cut at ";" and at lines
  // that hold only GO (with an optional repeat count).
  std::vector<std::string> statements;
  // The message of the first comment, literal or quoted name that is not
  // closed. When set, `masked` and `statements` are empty.
  std::optional<std::string> error;
};

// Never fails otherwise; callers that only need to know whether every
// construct is closed test `error`.
SqlSplit split_sql(std::string_view sql);

// The read guard's problems in the order found; empty means the query passes.
using GuardProblems = std::vector<std::string>;

// The text the guards scan for keywords: the masked text in which every quoted
// name reads " x " instead of "x", so that it never glues to a neighbouring
// word («AS[a]EXEC» reads «AS x EXEC»). None when a construct is not closed.
std::optional<std::string> scan_text(std::string_view sql);

// Forbidden operations found in a masked text: the forbidden keywords
// (upper-cased, NEXT VALUE FOR among them: it advances a sequence) in order of
// first appearance, then names beginning with sp_ or
// xp_ (lower-cased), then "SELECT INTO" when INTO is followed by anything but
// a one-part local temporary name («#x»; «##x» is seen by every session).
// A number never hides a keyword glued to it («SELECT 1DELETE FROM t»). The
// guards pass a masked text in which quoted names also stand apart, so that
// «SELECT 1 AS[a]EXEC(...)» finds EXEC as well.
std::vector<std::string> forbidden_operations(std::string_view masked);

// The same list without the entries "EXEC" and "EXECUTE".
std::vector<std::string> drop_exec_words(std::vector<std::string> ops);

// Words that can only begin a statement of their own. T-SQL needs no ";"
// between statements, so in a read query each of them means a second
// statement. USE is admitted only as the query hints USE HINT / USE PLAN.
// The ODBC escape «{call ...}», which the driver turns into a procedure call,
// is reported as CALL.
// Reported upper-cased, interleaved with the forbidden keywords.
std::vector<std::string> statement_keywords(std::string_view masked);

// One SELECT or WITH statement without forbidden operations or statement
// keywords. Problems: a splitter message alone, or any of
// "víc příkazů v jedné dávce", "dotaz nezačíná SELECT ani WITH" and the
// forbidden operations. The guard fails closed: it also refuses what a driver
// or the server may read otherwise than its lexer (braces outside literals
// and quoted names, nested comments, a lone CR or another line break outside
// literals, NUL and control characters anywhere, "?" and "\" in code,
// characters no code can hold, words that only look like ASCII,
// numbers glued to what follows), a second statement begun without ";", a
// table source it cannot name, a call of a built-in that hands out secrets
// or of one it does not know (an unqualified row-set call included; the
// refusal advises writing a function of the database's own with its schema),
// a referenced name holding a character whose weight under the collation it
// cannot tell, system objects that hand out contents (statistics values,
// log, query texts and plans, trace and audit files, sql_logins, schema cdc,
// job output, package logs, key material) and the stores other components
// keep (the report server's databases, the package catalog's values and
// keys, replication queues, collected query texts, the commands of
// distributed requests, listings of the server's files), also under any name
// a collation folds to theirs, and table hints that take update, exclusive,
// table or range locks. The rules for objects judge only names that can name
// one (sql_tables.hpp): a CTE, alias or column the query defines for itself
// may be called anything. Control characters inside string literals are
// data. A text that begins with a GO line does not begin with SELECT or
// WITH: the server gets GO as a procedure call.
GuardProblems check_read_query(std::string_view sql);

// Exactly one plain call: EXEC or EXECUTE, optionally dbo. glued to the
// name, a procedure named epx_Lumra_* as one bare word, then nothing or
// @name = value pairs (a string literal, NULL, a decimal number with an
// optional sign, or a variable with optional OUT/OUTPUT), beside DECLAREs
// without initial values and SELECT @var AS name statements. Statements are
// cut at ";" only: the server gets the batch whole, so a GO line (which it
// would read as an argument or a procedure call) fails the shapes, and so do
// positional arguments, WITH RECOMPILE, DEFAULT and anything glued to the
// name. Answers the procedure name exactly as the server will call it
// (without dbo.) or the Czech refusal. After every other check, a batch that
// a driver or the server may read otherwise than the lexer (as above, NUL and
// control characters included) is refused with "Zápisová dávka má vadný tvar (…).".
std::expected<std::string, std::string> check_write_batch(std::string_view sql);

}  // namespace lumra
