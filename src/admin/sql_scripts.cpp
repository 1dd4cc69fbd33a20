/*
 * Turns the embedded install script and the migration text into batches for execute_sql.
 * split_install_script cuts the script at lines holding only GO, drops comment lines and rejoins
 * the rest with CRLF. fill_install_placeholders then walks each batch with a small T-SQL scanner,
 * so each value is quoted to suit where it stands. users_merge_statement builds the text for
 * {USERS_INSERT}. parse_migrations groups text under "-- MIGRACE n" headers into numbered blocks
 * of batches, and required_schema_version reads the highest number.
 */
#include "admin/sql_scripts.hpp"

#include <algorithm>
#include <array>

#include "core/sql_text.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Lines of a text cut at LF; a final LF yields no empty last line; one CR at
// the end of a line is removed.
std::vector<std::string_view> cut_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = end == std::string_view::npos ? text.substr(start)
                                                          : text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_comment_line(std::string_view line) {
  return trim_ws_view(line).starts_with("--");
}

// Where the scanner stands: placeholders are filled only in code, literal and bracket; quoted
// identifiers and comments are copied as they are.
enum class Place { code, literal, bracket, quoted_ident, line_comment, block_comment };

// Must know every name in install_placeholder_names, because fill_install_placeholders
// dereferences the result without a check.
const std::string* placeholder_value(std::string_view name, const InstallPlaceholders& v) {
  if (name == "{TOKEN}") return &v.token;
  if (name == "{LOGIN}") return &v.login;
  if (name == "{PASSWORD}") return &v.password;
  if (name == "{USERNAME}") return &v.username;
  if (name == "{VERSION}") return &v.version;
  if (name == "{RUNTIME_AUTH}") return &v.runtime_auth;
  if (name == "{DATABASE_NAME}") return &v.database_name;
  if (name == "{USERS_INSERT}") return &v.users_insert;
  return nullptr;
}

// Length of a known placeholder at position i, 0 when none starts there.
std::size_t placeholder_at(std::string_view text, std::size_t i) {
  if (text[i] != '{') return 0;
  for (std::string_view name : install_placeholder_names()) {
    // substr stops at the text's end, so a name cut off there does not match; every name ends with
    // '}', so none is a prefix of another.
    if (text.substr(i, name.size()) == name) return name.size();
  }
  return 0;
}

}  // namespace

const std::vector<std::string_view>& install_placeholder_names() {
  static const std::vector<std::string_view> names = {
      "{TOKEN}",   "{LOGIN}",        "{PASSWORD}",      "{USERNAME}",
      "{VERSION}", "{RUNTIME_AUTH}", "{DATABASE_NAME}", "{USERS_INSERT}"};
  return names;
}

std::vector<std::string> split_install_script(std::string_view text) {
  const std::string lf = crlf_to_lf(text);
  // Only GO alone on its line, in upper case, with a line feed on both sides, splits: "A\nGO\nB"
  // gives "A" and "B", while a GO on the very first or last line, or with spaces, stays in the
  // batch text.
  constexpr std::string_view separator = "\nGO\n";
  std::vector<std::string> batches;
  std::size_t start = 0;
  while (true) {
    std::size_t hit = lf.find(separator, start);
    std::string_view piece = hit == std::string::npos
                                 ? std::string_view(lf).substr(start)
                                 : std::string_view(lf).substr(start, hit - start);
    std::string joined;
    bool first = true;
    for (std::string_view line : cut_lines(piece)) {
      // Whole comment lines are dropped before the join; a comment after code on the same line
      // stays.
      if (is_comment_line(line)) continue;
      if (!first) joined.append(kCrLf);
      joined.append(line);
      first = false;
    }
    std::string batch = trim_ws(joined);
    if (!batch.empty()) batches.push_back(std::move(batch));
    if (hit == std::string::npos) break;
    start = hit + separator.size();
  }
  return batches;
}

std::string fill_install_placeholders(std::string_view batch, const InstallPlaceholders& values) {
  std::string out;
  out.reserve(batch.size() + 256);
  Place place = Place::code;
  int comment_depth = 0;
  std::size_t i = 0;
  while (i < batch.size()) {
    const char c = batch[i];
    const char next = i + 1 < batch.size() ? batch[i + 1] : '\0';
    if (place == Place::code || place == Place::literal || place == Place::bracket) {
      // A filled value is appended without being scanned, so quotes inside it never change the
      // place.
      if (std::size_t len = placeholder_at(batch, i)) {
        const std::string& value = *placeholder_value(batch.substr(i, len), values);
        // Inside a literal the value's quotes are doubled, so 'x{LOGIN}' with the login o'k
        // becomes 'xo''k'; in code the value goes in as is, which the {USERS_INSERT} statement
        // needs.
        if (place == Place::literal) out += sql_doubled(value, '\'');
        else if (place == Place::bracket) out += sql_doubled(value, ']');
        else out += value;
        i += len;
        continue;
      }
    }
    out.push_back(c);
    ++i;
    switch (place) {
      // Two-character openers are copied together, so their second character is not read again as
      // code.
      case Place::code:
        if (c == '\'') place = Place::literal;
        else if (c == '[') place = Place::bracket;
        else if (c == '"') place = Place::quoted_ident;
        else if (c == '-' && next == '-') { out.push_back(next); ++i; place = Place::line_comment; }
        else if (c == '/' && next == '*') { out.push_back(next); ++i; place = Place::block_comment; comment_depth = 1; }
        break;
      case Place::literal:
        if (c == '\'') {
          // A doubled quote is an escaped quote and keeps the literal open; the same holds for ]]
          // and "" below.
          if (next == '\'') { out.push_back(next); ++i; }
          else place = Place::code;
        }
        break;
      case Place::bracket:
        if (c == ']') {
          if (next == ']') { out.push_back(next); ++i; }
          else place = Place::code;
        }
        break;
      case Place::quoted_ident:
        if (c == '"') {
          if (next == '"') { out.push_back(next); ++i; }
          else place = Place::code;
        }
        break;
      case Place::line_comment:
        // Either line-break character ends a line comment.
        if (c == '\n' || c == '\r') place = Place::code;
        break;
      case Place::block_comment:
        if (c == '/' && next == '*') { out.push_back(next); ++i; ++comment_depth; }
        else if (c == '*' && next == '/') {
          out.push_back(next);
          ++i;
          if (--comment_depth == 0) place = Place::code;
        }
        break;
    }
  }
  return out;
}

std::vector<std::string> fill_install_placeholders(const std::vector<std::string>& batches,
                                                   const InstallPlaceholders& values) {
  std::vector<std::string> out;
  out.reserve(batches.size());
  // Each batch starts from the code place, so an open literal or comment never carries into the
  // next batch.
  for (const std::string& b : batches) out.push_back(fill_install_placeholders(b, values));
  return out;
}

std::string users_merge_statement(const std::vector<UserState>& users) {
  // No users give an empty text, so the placeholder fills to nothing.
  if (users.empty()) return {};
  std::string rows;
  for (const UserState& u : users) {
    if (!rows.empty()) rows += ", ";
    rows += "(N'" + sql_doubled(u.login, '\'') + "', " + (u.active ? "1" : "0") + ")";
  }
  // Matched logins get the listed IsActive; unmatched ones are inserted only when active: users a
  // (active) and b (inactive), with no rows yet, give one new row, a with IsActive 1.
  return "MERGE dbo.Tabx_Lumra_Users AS t USING (VALUES " + rows +
         ") AS s(LoginName, IsActive) ON t.LoginName = s.LoginName WHEN MATCHED THEN UPDATE SET "
         "IsActive = s.IsActive WHEN NOT MATCHED AND s.IsActive = 1 THEN INSERT (LoginName, "
         "IsActive) VALUES (s.LoginName, s.IsActive);";
}

bool is_comment_only(std::string_view batch) {
  for (std::string_view line : cut_lines(batch)) {
    std::string_view t = trim_ws_view(line);
    // Blank lines and "--" lines alone make a batch comment-only; an empty batch counts too.
    if (!t.empty() && !t.starts_with("--")) return false;
  }
  return true;
}

std::vector<Migrace> parse_migrations(std::string_view text) {
  constexpr std::string_view header = "-- MIGRACE ";
  const std::string lf = crlf_to_lf(text);
  std::vector<Migrace> blocks;
  for (std::string_view line : cut_lines(lf)) {
    std::string_view trimmed = trim_ws_view(line);
    if (trimmed.starts_with(header)) {
      // A header whose number does not read is kept as an ordinary line of the current block.
      if (auto n = parse_i32(trim_ws_view(trimmed.substr(header.size())))) {
        blocks.push_back(Migrace{*n, {std::string()}});
        continue;
      }
    }
    // Text before the first header belongs to no block and is dropped.
    if (blocks.empty()) continue;
    // GO must stand alone on its line after trimming, in upper case; it starts the next batch of
    // the same block.
    if (trimmed == "GO") {
      blocks.back().batches.emplace_back();
      continue;
    }
    std::string& batch = blocks.back().batches.back();
    batch.append(line);
    batch.append(kCrLf);
  }
  for (Migrace& m : blocks) {
    // Removes batches with nothing but comments or blank lines, such as the empty one a final GO
    // opens; "-- MIGRACE 2\nA\nGO\n-- MIGRACE 1\nB" ends as block 1 with "B\r\n" and block 2 with
    // "A\r\n".
    std::erase_if(m.batches, [](const std::string& b) { return is_comment_only(b); });
  }
  std::erase_if(blocks, [](const Migrace& m) { return m.batches.empty(); });
  // Stable, so two blocks with the same number keep the text's order.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Migrace& a, const Migrace& b) { return a.version < b.version; });
  return blocks;
}

std::int32_t required_schema_version(const std::vector<Migrace>& blocks) {
  // After the sort the last block holds the highest version; 0 when the text has no block.
  return blocks.empty() ? 0 : blocks.back().version;
}

}  // namespace lumra
