// What an unqualified name written before "(" may be in a read query: a
// documented T-SQL built-in function the reader may call, a built-in left out
// because it hands out secrets or stored content, a word of the query's own
// syntax that takes parentheses (IN, OVER, VALUES, WITHIN GROUP, type
// lengths ...), or something the guard does not know. Names compare in ASCII
// letters of any case; every other character exactly.
//
// Pure, thread-safe, allocation-free; the tables are built once.
#pragma once
#include <string_view>

namespace lumra {

enum class SqlCallee : unsigned char {
  Unknown,   // neither a built-in nor syntax: refused
  Builtin,   // a built-in function a reader may call
  Withheld,  // a built-in that hands out secrets or stored content: refused
  Syntax,    // a keyword or type name that takes parentheses: no call at all
};

SqlCallee classify_callee(std::string_view name);

// The built-in functions that return rows (OPENJSON, STRING_SPLIT, ...): an
// unqualified one in a FROM clause reads no object of the database.
bool is_builtin_rowset_function(std::string_view name);

// The CLR types of the server whose static methods («geography::Point(...)»)
// are built in.
bool is_builtin_clr_type(std::string_view name);

}  // namespace lumra
