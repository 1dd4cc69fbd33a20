// Which tables a read query names, so that the table rights can be applied to
// each. A light tokenizer, not a parser: it errs on the side of naming too
// much. It finds every table source after FROM, JOIN and APPLY (all items of a
// comma list, tables inside parenthesised joins), whatever follows the name
// (arguments, empty parentheses, hints): a table-valued function is named like
// a table, and so is every schema-qualified function call in an expression.
// It also names the table argument of the built-in row-set functions
// (CONTAINSTABLE, FREETEXTTABLE, CHANGETABLE, the semantic ones, PREDICT,
// VECTOR_SEARCH; sql_functions.hpp), wherever it stands: after CHANGES or
// VERSION at the start of any argument, after TABLE = or DATA = written in
// any form the server may take for the word, and, in a form of arguments
// their documentation does not give, every argument that is a name alone (in
// a documented form, one in the place of a constant, and a column's
// qualifier). It leaves out those functions themselves and the names of the
// query's own common table expressions spelled exactly as defined.
// Parentheses after a source hold table hints when nothing else stands in
// them and the name before them is no built-in function («FROM ChangeLog
// (NOLOCK)» reads the table ChangeLog); otherwise they are arguments, and the
// calls in them are judged like any other.
//
// The same scan finds the unqualified function calls that are no built-in a
// reader may call and the unqualified row-set calls that are no built-in
// row-set function it knows, for the read guard to refuse, and the name
// parts that stand where they can name an object, for the read guard to
// judge by the rules for objects. The names the query itself defines are
// resolved as the server resolves them: a CTE hides a one-part name spelled
// exactly like it from its own body on to the end of its statement; a source
// with a schema (or any dotted part) always names an object; aliases and
// column names never do. A dotted name that is neither a source nor a call
// is a column unless the scan cannot tell: its first part must spell a name
// the query gives a source or a CTE, else it is judged as an object's.
//
// Pure, thread-safe, linear in the input; never fails.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_lexer.hpp"

namespace lumra {

struct TableRef {
  // The last part of the dotted name, as sql_name_part reads it.
  std::string name;
  // The part right before it; none when the name stands alone or that part
  // is empty ("Db..T"). Database and server parts are dropped.
  std::optional<std::string> schema;

  friend bool operator==(const TableRef&, const TableRef&) = default;
};

// An unqualified call the reader may not make: a built-in that hands out
// secrets or stored content (`withheld`), or a name the guard does not know
// («Typ::Metoda» for a static method of a type that is not built in).
struct CallProblem {
  std::string name;  // as written; a quoted name as sql_name_part reads it
  bool withheld = false;
  friend bool operator==(const CallProblem&, const CallProblem&) = default;
};

// One part of a name that can name an object.
struct ObjectPart {
  SqlToken token;
  // A part before the object's own name: its schema, database or server.
  bool qualifier = false;
  // A part of a dotted name outside a source and a call whose first part is
  // no name the query defines: mostly a table's column, but the scan cannot
  // tell it from an object named where it does not look. Judged by the
  // stores of content only, not by its characters.
  bool loose = false;
};

struct TableScan {
  std::vector<TableRef> tables;
  // A table source extraction does not recognise: something other than a
  // name of up to four parts, a parenthesised query, VALUES list or join, or
  // a function call, after FROM, JOIN, APPLY or a comma of a FROM list. The
  // read guard refuses such a query, since its tables cannot be judged.
  bool unrecognised = false;
  // In order of appearance.
  std::vector<CallProblem> calls;
  // Every name part that stands where it can name an object of the
  // database: the parts of a table source (a row-set built-in's table
  // argument included), of a schema-qualified call and of the target of
  // SELECT ... INTO, and the name of an unqualified call that is no built-in;
  // and then the loose dotted names (ObjectPart::loose). A name the query
  // itself defines never is one where it stands for that definition: a CTE
  // named by one part spelled exactly as defined, in its own statement; an
  // alias of a table or column; the column list of a CTE or derived table;
  // a column of any of these. The rules for objects (stores of content,
  // characters the guard cannot place) judge these parts alone.
  std::vector<ObjectPart> object_parts;
};

// The text of one name part (a word or a quoted name) as every collation
// compares names: delimiters and doubled closers resolved, width-folded (a
// full-width or half-width form is its plain character), trailing blanks
// dropped. TableRef's parts are made by it.
std::string sql_name_part(std::string_view sql, const SqlToken& token);

// The scan over tokens the lexer has already made for `sql`.
TableScan scan_tables(std::string_view sql, const std::vector<SqlToken>& tokens);
// Only its `unrecognised`, `calls` and `object_parts`, without building the
// references (the read guard's question, asked before the references are
// wanted).
TableScan check_sources(std::string_view sql, const std::vector<SqlToken>& tokens);

// References in order of first appearance; a reference whose name and schema
// equal an earlier one's (ASCII case-insensitively) is left out. A text with
// an unclosed comment, literal or quoted name yields the references before it.
std::vector<TableRef> extract_tables(std::string_view sql);

}  // namespace lumra
