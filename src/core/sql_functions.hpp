// What an unqualified name written before "(" may be in a read query: a
// documented T-SQL built-in function the reader may call, a built-in left out
// because it hands out secrets or stored content, a word of the query's own
// syntax that takes parentheses (IN, OVER, VALUES, WITHIN GROUP, type
// lengths ...), or something the guard does not know. Names compare in ASCII
// letters of any case; every other character exactly.
//
// Pure, thread-safe, allocation-free; the tables are built once.
#pragma once
#include <optional>
#include <string_view>

namespace lumra {

enum class SqlCallee : unsigned char {
  Unknown,   // neither a built-in nor syntax: refused
  Builtin,   // a built-in function a reader may call
  Withheld,  // a built-in that hands out secrets or stored content: refused
  Syntax,    // a keyword or type name that takes parentheses: no call at all
};

SqlCallee classify_callee(std::string_view name);

// Where a built-in row-set function finds a table of the database among its
// arguments: nowhere (OPENJSON, STRING_SPLIT, ...), as its first argument
// (CONTAINSTABLE, FREETEXTTABLE, the semantic ones), after CHANGES or VERSION
// (CHANGETABLE), or as the named argument TABLE = or DATA = (VECTOR_SEARCH,
// PREDICT).
enum class RowsetTable : unsigned char { None, FirstArgument, ChangeTable, Named };

struct RowsetFunction {
  RowsetTable table = RowsetTable::None;
  // The forms of positional arguments its documentation gives, separated by
  // "|", a letter an argument: T its table, V CHANGES or VERSION and its
  // table, C a column of that table (a name, a parenthesised list of names,
  // * or PROPERTY(...)), K a constant or variable. Empty for one that takes
  // named arguments only (and for those without a table).
  std::string_view forms;
};

// The built-in row-set function of that name, or none. One with a table
// argument classifies as Syntax (it is no call an expression makes).
std::optional<RowsetFunction> builtin_rowset(std::string_view name);

// Whether the name is one the server may take for a built-in row-set
// function: one of the above, any other built-in or word of the syntax, or a
// name of the families they come in (OPEN..., VECTOR_..., JSON_..., ...).
// An unqualified call of such a name as a table source that builtin_rowset
// does not know is refused.
bool looks_like_builtin_rowset(std::string_view name);

// The CLR types of the server whose static methods («geography::Point(...)»)
// are built in.
bool is_builtin_clr_type(std::string_view name);

}  // namespace lumra
