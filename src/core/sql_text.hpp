// Pieces of SQL text the program writes itself. SQL is built as text, never
// with parameters, so every value that goes into a literal passes through here.
#pragma once
#include <string>
#include <string_view>

namespace lumra {

// The text with every `quote` doubled: ' for a literal, ] for a [name].
std::string sql_doubled(std::string_view text, char quote = '\'');

// N'…' with single quotes doubled: a Unicode literal, so text outside the
// database's code page is not lost.
std::string sql_n_literal(std::string_view text);

}  // namespace lumra
