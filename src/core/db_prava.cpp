/*
 * Runs one SQL text on a fresh connection and turns the outcome into a RunSqlResult. render_result
 * reads the first result into RowText under a row and byte limit. A cut there cancels the
 * statement; otherwise the batch's later results are drained. Every failure passes through
 * classify_error, which picks the stage from the SQLSTATE or native error number, and then through
 * answer_failure, which turns native errors 229, 230 and 262 into a Czech sentence with the
 * refusal flag set. run_query_job turns a missing ODBC environment into no answer at all.
 */
#include "core/db_prava.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "core/database.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "deployment.hpp"

namespace lumra {

namespace {

constexpr std::string_view kLimitNote = "... (limit 500 řádků)\n";
// The notes spell the limits out as text, so these asserts stop a change of either constant from
// leaving its note wrong.
static_assert(kRowLimit == 500, "the note names the limit");
constexpr std::string_view kSizeNote = "... (limit 16 MiB textu)\n";
static_assert(kAnswerByteLimit == std::size_t{16} << 20, "the note names the limit");

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The part of `text` after the first `marker` up to the next one, with leading
// white space dropped.
std::optional<std::string_view> field_after(std::string_view text, std::string_view marker) {
  auto pos = text.find(marker);
  if (pos == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(pos + marker.size());
  // Cutting at a repeat of the marker keeps the field to the first occurrence when the message
  // carries several diagnostic records.
  auto next = rest.find(marker);
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  // Only a run at its start is ever read, so trimming the end as well is harmless.
  return trim_ws_view(rest);
}

std::optional<std::string> sqlstate_of(std::string_view message) {
  auto field = field_after(message, "State:");
  if (!field) return std::nullopt;
  std::size_t n = 0;
  while (n < field->size() && is_ascii_alnum((*field)[n])) ++n;
  // The run must be exactly five characters. "State: 08S01; …" gives "08S01", while "42S02x" is a
  // run of six and yields no state.
  if (n != 5) return std::nullopt;
  return ascii_upper(field->substr(0, 5));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Moving past the inserted text means occurrences of `from` inside `to` are never replaced
    // again, so the loop always ends.
    pos += to.size();
  }
}

bool is_odpoved(std::u16string_view name) {
  static constexpr std::u16string_view kName = u"odpoved";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    // Only A–Z are folded, so "ODPOVED" matches but no non-ASCII letter ever does.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != kName[i]) return false;
  }
  return true;
}

// Appends UTF-16 text as UTF-8 with the line rules of the row text. At most 3
// bytes come from one UTF-16 unit (a pair gives 4 bytes from 2 units).
template <bool KeepLineBreaks>
void append_rendered(std::string& out, std::u16string_view v) {
  const std::size_t old = out.size();
  const std::size_t n = v.size();
  // Room is made for the worst case of 3 bytes per unit. The lambda returns the bytes really
  // written, which becomes the new size. Example: u"a€" reserves 6 bytes and keeps old + 4.
  out.resize_and_overwrite(old + n * 3, [&](char* base, std::size_t) {
    char* w = base + old;
    const char16_t* p = v.data();
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t c = p[i];
      if (c < 0x80) {
        // Every ASCII unit but TAB, LF and CR is copied as is, other control characters included.
        if (c >= 0x20 || (c != u'\t' && c != u'\n' && c != u'\r')) {
          *w++ = static_cast<char>(c);
        } else if (c == u'\t') {
          *w++ = ' ';
        } else {
          // A CR LF pair consumes both units and yields one byte, as a lone CR or LF does.
          if (c == u'\r' && i + 1 < n && p[i + 1] == u'\n') ++i;
          *w++ = KeepLineBreaks ? '\n' : ' ';
        }
        continue;
      }
      char32_t cp = c;
      if (c >= 0xD800 && c <= 0xDFFF) {
        if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
          // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes from two
          // units.
          cp = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
          ++i;
        } else {
          // A lone low surrogate, or a high one without its partner, becomes U+FFFD. Its 3 bytes
          // stay within the budget.
          cp = 0xFFFD;
        }
      }
      if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    // The written length, not the reserved one, becomes the string's size.
    return static_cast<std::size_t>(w - base);
  });
}

RunSqlResult answer_failure(const DbError& error) {
  // A permission failure keeps its stage but gets the translated text and refusal true. The raw
  // message goes only to the log.
  if (auto text = permission_error_text(error.message)) {
    note("[db] chybějící právo na SQL Serveru: " + error.message);
    return RunSqlResult::failure(std::move(*text), error.stage, true);
  }
  return RunSqlResult::failure(error.message, error.stage, false);
}

}  // namespace

std::string_view error_stage_name(ErrorStage stage) {
  switch (stage) {
    case ErrorStage::NotSent:
      return "not_sent";
    case ErrorStage::Answered:
      return "answered";
    case ErrorStage::Lost:
      return "lost";
  }
  // Reached only for a value outside the three enumerators.
  return "lost";
}

std::string RunSqlResult::to_json() const {
  nlohmann::ordered_json j;
  j["result"] = result;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  j["error_stage"] = error_stage ? nlohmann::ordered_json(std::string(error_stage_name(*error_stage)))
                                 : nlohmann::ordered_json(nullptr);
  j["refusal"] = refusal;
  // The replace handler puts U+FFFD for invalid UTF-8 in any field instead of throwing, so row
  // text cut from driver output still serializes.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

DbError classify_error(std::string_view context, std::string_view failure) {
  DbError error;
  error.message.reserve(context.size() + 2 + failure.size());
  error.message.append(context).append(": ").append(failure);
  if (auto state = sqlstate_of(error.message)) {
    // Example: "State: 08S01" is Lost and "State: 42S02" is Answered. Without a state, "Native
    // error: 0" or no number at all is Lost.
    error.stage = (state->starts_with("08") || state->starts_with("HYT")) ? ErrorStage::Lost : ErrorStage::Answered;
  } else {
    auto native = parse_native_error(error.message);
    error.stage = (native && *native != 0) ? ErrorStage::Answered : ErrorStage::Lost;
  }
  return error;
}

std::optional<std::int64_t> parse_native_error(std::string_view text) {
  auto field = field_after(text, "Native error:");
  if (!field) return std::nullopt;
  std::size_t n = 0;
  while (n < field->size() && (is_ascii_digit((*field)[n]) || (*field)[n] == '-')) ++n;
  std::string_view run = field->substr(0, n);
  std::string_view digits = run.starts_with('-') ? run.substr(1) : run;
  // Only one leading minus is allowed. "-1" passes, while "--5" and "12-3" give none.
  if (digits.empty() || digits.find('-') != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  // A number beyond the int64 range makes from_chars fail, so it gives none rather than a clipped
  // value.
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

std::optional<std::string> permission_error_text(std::string_view message) {
  auto native = parse_native_error(message);
  // Any other native error, or none, leaves the failure untranslated.
  if (!native || (*native != 229 && *native != 230 && *native != 262)) return std::nullopt;

  std::optional<std::string> pravo;
  if (auto pos = message.find(" permission was denied"); pos != std::string_view::npos) {
    std::string_view before = message.substr(0, pos);
    auto blank = before.rfind(' ');
    // The right is the last word before " permission was denied", e.g. "SELECT" in "The SELECT
    // permission was denied on the object 'T'…". It is kept only when it is all A–Z.
    std::string_view piece = blank == std::string_view::npos ? before : before.substr(blank + 1);
    bool upper = !piece.empty();
    for (char c : piece) upper = upper && c >= 'A' && c <= 'Z';
    if (upper) pravo = std::string(piece);
  }
  std::optional<std::string> objekt;
  if (auto pos = message.find("object"); pos != std::string_view::npos) {
    // The object is the first quoted text after the first "object", trimmed. An empty quote counts
    // as no object.
    auto open = message.find('\'', pos + 6);
    if (open != std::string_view::npos) {
      auto close = message.find('\'', open + 1);
      if (close != std::string_view::npos) {
        std::string inner = trim_ws(message.substr(open + 1, close - open - 1));
        if (!inner.empty()) objekt = std::move(inner);
      }
    }
  }

  std::string sentence;
  // Only with both the right and the object found is a specific sentence built; otherwise the
  // general one is used.
  if (pravo && objekt) {
    if (*pravo == "EXECUTE") {
      sentence = "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru právo spouštět proceduru „{objekt}“.";
    } else if (*pravo == "SELECT") {
      sentence = "Účet, kterým Lumra čte z databáze, nemá na SQL Serveru právo číst tabulku „{objekt}“.";
    } else {
      sentence = "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru právo {pravo} na objekt „{objekt}“.";
      replace_all(sentence, "{pravo}", *pravo);
    }
    // Substituting the object last keeps any "{pravo}" inside an object name literal.
    replace_all(sentence, "{objekt}", *objekt);
  } else {
    sentence = "Účet, kterým Lumra pracuje s databází, nemá na SQL Serveru potřebné právo.";
  }
  sentence += " Práva nastavuje správce SQL Serveru – co Lumra potřebuje, je popsané na ";
  sentence += deployment::permission_doc_url;
  sentence += '.';
  return sentence;
}

// ---- RowText ----

RowText::RowText(const std::vector<std::u16string>& column_names) {
  // The line-keeping mode applies only to a result whose single column is named that way.
  odpoved_ = column_names.size() == 1 && is_odpoved(column_names[0]);
  for (const auto& name : column_names) {
    if (row_started_) text_ += '\t';
    append_rendered<false>(text_, name);
    row_started_ = true;
  }
  text_ += '\n';
  row_started_ = false;
  // row_start_ now points past the header, so a cut before the first row leaves just the header.
  row_start_ = text_.size();
}

void RowText::add_value(std::u16string_view value) {
  // Values are TAB-separated; the first value of a row gets no leading TAB.
  if (row_started_) text_ += '\t';
  if (odpoved_) {
    append_rendered<true>(text_, value);
  } else {
    append_rendered<false>(text_, value);
  }
  row_started_ = true;
}

void RowText::end_row() {
  text_ += '\n';
  row_started_ = false;
  row_start_ = text_.size();
  // rows_ counts only completed rows. A row dropped by cut_row_for_size is never counted.
  ++rows_;
}

void RowText::add_limit_note() { text_ += kLimitNote; }

void RowText::cut_row_for_size() {
  // Shrinking to row_start_ removes whatever the unfinished row added, leaving the text at the
  // last whole row.
  text_.resize(row_start_);
  row_started_ = false;
  text_ += kSizeNote;
  // cut_ makes finish return the header and size note even when no row was completed.
  cut_ = true;
}

std::string RowText::finish() && {
  // A result with columns but no rows gives the fixed empty text, and its header is dropped.
  if (rows_ == 0 && !cut_) return std::string(kEmptyResultText);
  return std::move(text_);
}

std::string render_row_text(const std::vector<std::string>& column_names,
                            const std::vector<std::vector<std::string>>& rows, bool more_rows) {
  std::vector<std::u16string> names;
  for (const auto& name : column_names) names.push_back(utf8_to_utf16(name));
  // With no columns there is no header to build, so the empty text is returned directly.
  if (names.empty()) return std::string(kEmptyResultText);
  RowText text(names);
  for (const auto& row : rows) {
    for (const auto& value : row) text.add_value(utf8_to_utf16(value));
    text.end_row();
  }
  // The row note follows only real rows; with none, finish gives the empty text anyway.
  if (more_rows && text.rows() > 0) text.add_limit_note();
  return std::move(text).finish();
}

std::expected<std::string, DbError> render_result(odbc::Statement& statement, std::size_t row_limit,
                                                  std::size_t byte_limit) {
  auto finish_batch = [&](std::string text) -> std::expected<std::string, DbError> {
    // Draining runs the batch's later statements. Their first error fails the whole answer under
    // the context "SQL".
    if (auto r = statement.drain_results(); !r) return std::unexpected(classify_error("SQL", r.error()));
    return text;
  };
  // A statement without a result set still has its batch drained before the empty text is
  // answered.
  if (!statement.has_result()) return finish_batch(std::string(kEmptyResultText));
  auto columns = statement.column_count();
  if (!columns) return std::unexpected(classify_error("col_count", columns.error()));
  if (*columns == 0) return finish_batch(std::string(kEmptyResultText));

  const auto n = static_cast<SQLUSMALLINT>(*columns);
  std::vector<std::u16string> names;
  names.reserve(n);
  for (SQLUSMALLINT c = 1; c <= n; ++c) {
    auto name = statement.column_name(c);
    // A column whose name cannot be read is shown as "col" plus its 1-based number, e.g. "col3".
    names.push_back(name ? std::move(*name) : utf8_to_utf16("col" + std::to_string(c)));
  }
  RowText text(names);
  // The answer is complete: stop the server instead of reading the rest (a
  // large result would cost its whole transfer, and a read with lock hints
  // would hold its locks until the last row). A failing cancel changes
  // nothing in the answer; the connection is closed after it.
  auto cut = [&](RowText& cut_text) {
    (void)statement.cancel();
    return std::move(cut_text).finish();
  };
  odbc::WideValue value;
  for (;;) {
    auto row = statement.fetch();
    if (!row) return std::unexpected(classify_error("next", row.error()));
    if (!*row) break;
    // The limit is tested only after a further row was fetched. A result of exactly row_limit rows
    // ends normally and is drained, with no note.
    if (text.rows() >= row_limit) {
      text.add_limit_note();
      return cut(text);
    }
    for (SQLUSMALLINT c = 1; c <= n; ++c) {
      // What is left for this value, the row's line feed kept back. A UTF-16
      // unit never renders to less than a byte, save a CR LF pair, so a value
      // of more units than that is not read on.
      const std::size_t left = byte_limit > text.size() + 1 ? byte_limit - text.size() - 1 : 0;
      if (auto r = statement.read(c, value, left); !r) {
        // A value longer than what is left is not an error but a size cut.
        if (value.too_long()) {
          text.cut_row_for_size();
          return cut(text);
        }
        return std::unexpected(classify_error("read col " + std::to_string(c), r.error()));
      }
      text.add_value(value.view());
      // The +1 counts the row's closing LF, so a finished row never takes the text past the limit.
      if (text.size() + 1 > byte_limit) {
        text.cut_row_for_size();
        return cut(text);
      }
    }
    text.end_row();
  }
  return finish_batch(std::move(text).finish());
}

RunSqlResult run_query_at(std::string_view connection_string, std::string_view query,
                          std::chrono::seconds login_timeout) {
  auto conn = open_connection(connection_string, login_timeout);
  // A connect failure never reached the server, so its stage is fixed at NotSent.
  if (!conn) return answer_failure(DbError{"Připojení: " + conn.error(), ErrorStage::NotSent});
  // A broken connection is "lost" whatever SQLSTATE the driver gave the call.
  auto failed = [&](DbError error) {
    // Only a non-Lost stage is re-checked. A dead connection overrides whatever the SQLSTATE
    // suggested.
    if (error.stage != ErrorStage::Lost && conn->is_dead()) error.stage = ErrorStage::Lost;
    return answer_failure(error);
  };
  std::expected<std::string, DbError> text = std::unexpected(DbError{});
  {
    // The statement is destroyed at the end of this block, before the answer is built.
    auto statement = conn->execute(query);
    if (!statement) return failed(classify_error("SQL", statement.error()));
    text = render_result(*statement, kRowLimit);
  }
  if (!text) return failed(text.error());
  return RunSqlResult::success(std::move(*text));
}

RunSqlResult run_query(const Config& config, std::string_view query) {
  auto connection_string = session_connection_string(config);
  // A missing connection string is a NotSent failure with no permission translation.
  if (!connection_string) return RunSqlResult::failure(connection_string.error(), ErrorStage::NotSent, false);
  return run_query_at(*connection_string, query);
}

std::optional<RunSqlResult> run_query_job(const Config& config, std::string_view query) {
  // Only EnvironmentUnavailable is caught here; any other exception still propagates to the
  // caller.
  try {
    return run_query(config, query);
  } catch (const odbc::EnvironmentUnavailable& e) {
    note(std::string("[db] ") + e.what());
    return std::nullopt;
  }
}

}  // namespace lumra
