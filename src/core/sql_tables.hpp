// Which tables a read query names, so that the table rights can be applied to
// each. A light tokenizer, not a parser: it errs on the side of naming too
// much. It finds every table source after FROM, JOIN and APPLY (all items of a
// comma list, tables inside parenthesised joins), the table argument of the
// row-set functions CONTAINSTABLE, FREETEXTTABLE, CHANGETABLE, the semantic
// ones and PREDICT, and leaves out names of the query's own common table
// expressions where SQL Server would resolve them to those.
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
  // The last part of the dotted name; escapes of a quoted name resolved,
  // width-folded (NFKC) and trimmed of trailing blanks, as SQL Server compares.
  std::string name;
  // The part right before it; none when the name stands alone or that part
  // is empty ("Db..T"). Database and server parts are dropped.
  std::optional<std::string> schema;

  friend bool operator==(const TableRef&, const TableRef&) = default;
};

struct TableScan {
  std::vector<TableRef> tables;
  // A table source extraction does not recognise: something other than a
  // name of up to four parts, a parenthesised query, VALUES list or join, or
  // a function call, after FROM, JOIN, APPLY or a comma of a FROM list. The
  // read guard refuses such a query, since its tables cannot be judged.
  bool unrecognised = false;
};

// The text of one name part (a word or a quoted name) as SQL Server compares
// names: delimiters and doubled closers resolved, width-folded (NFKC), trailing
// blanks dropped. TableRef's parts are made by it.
std::string sql_name_part(std::string_view sql, const SqlToken& token);

// The scan over tokens the lexer has already made for `sql`.
TableScan scan_tables(std::string_view sql, const std::vector<SqlToken>& tokens);
// Only its `unrecognised`, without building the references (the read guard's
// question, asked before the references are wanted).
bool has_unrecognised_source(std::string_view sql, const std::vector<SqlToken>& tokens);

// References in order of first appearance; a reference whose name and schema
// equal an earlier one's (ASCII case-insensitively) is left out. A text with
// an unclosed comment, literal or quoted name yields the references before it.
std::vector<TableRef> extract_tables(std::string_view sql);

}  // namespace lumra
