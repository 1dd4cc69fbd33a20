// The two embedded SQL scripts as lists of batches ready to send.
//
// The install script is cut into batches first and filled afterwards, so a
// placeholder value can never add a batch separator, a comment line or
// another placeholder: values are inserted in one pass and never rescanned.
// The migrations text holds no placeholders; it is parsed into numbered
// blocks. Every function here is pure (no I/O, no shared state).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace lumra {

// Cuts the install script into batches: CR LF becomes LF, the text is split at
// every exact LF "GO" LF (a GO line with blanks around it or in another case
// is no separator), every line that begins with "--" after its leading white
// space is dropped, the remaining lines are joined with CR LF, and each piece
// is trimmed of white space; empty pieces are skipped. Placeholders are left
// in place.
std::vector<std::string> split_install_script(std::string_view text);

// The values of the install script's placeholders, unquoted. Quoting is
// decided by where a placeholder stands (see fill_install_placeholders).
struct InstallPlaceholders {
  std::string token;         // {TOKEN}
  std::string login;         // {LOGIN}: the SQL login derived from the token
  std::string password;      // {PASSWORD}: the password derived from the token
  std::string username;      // {USERNAME}: the OS user name of the process, or "Unknown"
  std::string version;       // {VERSION}: the program version
  std::string runtime_auth;  // {RUNTIME_AUTH}: "windows" or "sql"
  std::string database_name; // {DATABASE_NAME}: the database argument
  std::string users_insert;  // {USERS_INSERT}: a complete statement (users_merge_statement) or ""
};

// Fills the eight placeholders of one batch in a single left-to-right pass.
// A placeholder inside a quoted name [...] gets its value with every "]"
// doubled; inside a string literal '...' (also N'...') with every "'"
// doubled; in plain code the value goes in as it is (meant for
// {USERS_INSERT}, which is a statement). Inserted text is never scanned
// again. Placeholders inside comments and unknown {NAMES} stay as they are.
std::string fill_install_placeholders(std::string_view batch, const InstallPlaceholders& values);
std::vector<std::string> fill_install_placeholders(const std::vector<std::string>& batches,
                                                   const InstallPlaceholders& values);

// The statement that brings the installation's user list into
// Tabx_Lumra_Users (one MERGE for the whole list; logins written as N'...'
// with quotes doubled); the empty text for an empty list.
std::string users_merge_statement(const std::vector<UserState>& users);

// The eight placeholder texts, in the order the installation documents them.
const std::vector<std::string_view>& install_placeholder_names();

// One block of the migrations text.
struct Migrace {
  std::int32_t version = 0;
  std::vector<std::string> batches;  // every line ends in CR LF; trim before sending
};

// True when every line of the batch is blank or, after its leading white
// space, begins with "--". An empty text is comment-only.
bool is_comment_only(std::string_view batch);

// Parses the migrations text: lines "-- MIGRACE <n>" (trimmed; <n> a signed
// 32-bit decimal number) start a block, lines before the first block are
// ignored, a line that trims to exactly "GO" starts a new batch, every other
// line is kept unchanged with CR LF appended (comment lines included).
// Comment-only batches and blocks left without a batch are removed; the
// blocks are sorted by version with a stable sort.
std::vector<Migrace> parse_migrations(std::string_view text);

// The version of the last parsed block, 0 when there is none.
std::int32_t required_schema_version(const std::vector<Migrace>& blocks);

}  // namespace lumra
