// The shared query runner of the two guarded query commands: one fresh session
// connection per call, the statement text exactly as received, and one answer
// record, RunSqlResult: the rows as TAB-separated text (a header line, at most
// 500 rows and 16 MiB, a note when there was more) or an error with the stage it reached
// and a flag for refusals for lack of rights. SQL Server's permission errors
// (229, 230, 262) become Czech sentences that name the missing right.
//
// Every result of the batch is gone through (later statements run, and their
// first error is reported); the rows come from the first result only. Past
// the 500th row or 16 MiB the statement is cancelled instead (see
// render_result).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "core/config.hpp"
#include "core/odbc.hpp"

namespace lumra {

enum class ErrorStage {
  NotSent,   // "not_sent": never reached SQL Server (refused before sending, or no connection)
  Answered,  // "answered": SQL Server received the statement and answered with an error
  Lost,      // "lost": the connection broke or timed out, or the failure cannot be placed
};
std::string_view error_stage_name(ErrorStage stage);

// The answer of run_sql and run_action_sql. `error_stage` is set exactly when
// `error` is; `result` is empty whenever `error` is set.
struct RunSqlResult {
  std::string result;
  std::optional<std::string> error;
  std::optional<ErrorStage> error_stage;
  bool refusal = false;

  static RunSqlResult success(std::string text) { return {std::move(text), std::nullopt, std::nullopt, false}; }
  static RunSqlResult failure(std::string message, ErrorStage stage, bool refusal) {
    return {std::string(), std::move(message), stage, refusal};
  }

  // {"result":…,"error":…|null,"error_stage":…|null,"refusal":…}, compact.
  std::string to_json() const;
};

// A failed step of the runner: the context word, ": ", the ODBC failure text.
struct DbError {
  std::string message;
  ErrorStage stage = ErrorStage::Lost;
};

inline constexpr std::size_t kRowLimit = 500;
// The answer's text is bounded in bytes as well (an ERP keeps attachments and
// documents in its tables): 16 MiB of UTF-8 are some 32 KiB a row at 500 rows,
// more than a page shows, and still a few times less than the answer becomes
// on its way (JSON, the page's UTF-16 strings) before anybody reads it.
inline constexpr std::size_t kAnswerByteLimit = std::size_t{16} << 20;
inline constexpr std::string_view kEmptyResultText = "Dotaz nevrátil žádný výsledek.";

// Message = context + ": " + failure. The stage comes from the SQLSTATE after
// the first "State:" (5 letters/digits): "08…" and "HYT…" are lost, any other
// answered; without one, a non-zero native error number is answered, else lost.
DbError classify_error(std::string_view context, std::string_view failure);

// The signed 64-bit number after the first "Native error:" (leading white
// space skipped, then the longest run of '-' and digits); none when missing or
// not a well-formed number.
std::optional<std::int64_t> parse_native_error(std::string_view text);

// For a failure whose native error is 229, 230 or 262: the Czech sentence that
// names the missing right and object (or the general one), a blank and the hint
// with the administrators' documentation address. None for any other failure.
std::optional<std::string> permission_error_text(std::string_view message);

// Builds the row text. The header is rendered first; values are added row by
// row. Inside a general value TAB, LF, CR LF and a lone CR each become one
// blank; a single column named "odpoved" (ASCII, any case) keeps its line
// breaks (CR LF and CR become LF) and turns TAB into a blank. Every line ends
// with LF. Unpaired surrogates become U+FFFD.
class RowText {
 public:
  explicit RowText(const std::vector<std::u16string>& column_names);
  void add_value(std::u16string_view value);  // the next value of the current row
  void end_row();
  void add_limit_note();  // "... (limit 500 řádků)" and LF
  // Drops what the current row added so far, then "... (limit 16 MiB textu)"
  // and LF: the text ends with the last whole row.
  void cut_row_for_size();
  std::size_t rows() const { return rows_; }
  std::size_t size() const { return text_.size(); }
  // The text, or kEmptyResultText when no row was added and nothing was cut.
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t row_start_ = 0;  // where the current row begins in text_
  bool odpoved_ = false;
  bool row_started_ = false;
  bool cut_ = false;
  std::size_t rows_ = 0;
};

// The same rendering from UTF-8 texts (for tests and tools).
std::string render_row_text(const std::vector<std::string>& column_names,
                            const std::vector<std::vector<std::string>>& rows, bool more_rows);

// Reads the statement's first result into row text, at most `row_limit` rows
// and `byte_limit` bytes (the note line comes after them). A further row adds
// the row note; a row that would take the text past the byte limit is left
// out whole and the size note added (a value is never shown in part, and a
// value longer than what is left is not even read whole). Either cut cancels
// the statement: the rest of the result and of the batch is never sent, and a
// server that does not acknowledge the cancel in time loses the connection
// while the cut answer stands. A result that ends by itself is followed
// through the batch's later results, whose first error fails the answer. A
// result without columns or rows is kEmptyResultText.
std::expected<std::string, DbError> render_result(odbc::Statement& statement, std::size_t row_limit = kRowLimit,
                                                  std::size_t byte_limit = kAnswerByteLimit);

// The runner on a given connection string. Connect failures read "Připojení: {e}"
// with stage not_sent (no summary); then "SQL", "col_count", "next",
// "read col {n}" by classify_error; any failure with native error 229/230/262 is
// translated (refusal true, stage kept) and the untranslated message noted as
// "[db] chybějící právo na SQL Serveru: …".
// `login_timeout` bounds the connect only (tests shorten it); there is no
// query time-out.
RunSqlResult run_query_at(std::string_view connection_string, std::string_view query,
                          std::chrono::seconds login_timeout = odbc::kLoginTimeout);

// The runner on a fresh session connection of `config`. Blocking.
// Throws odbc::EnvironmentUnavailable when no ODBC environment can be made.
RunSqlResult run_query(const Config& config, std::string_view query);

// run_query for a job on the blocking pool: none when the runner had to be
// abandoned (no ODBC environment), after noting why.
std::optional<RunSqlResult> run_query_job(const Config& config, std::string_view query);

// Runs run_query as a job on `blocking_executor` (for instance
// asio::thread_pool::get_executor()) and completes `token` with the
// RunSqlResult on the handler's own executor (the awaiting task's, with
// asio::use_awaitable). When the runner is abandoned the handler is dropped
// unanswered: the command then gets no answer.
template <typename BlockingExecutor, typename CompletionToken>
auto run_query_async(const BlockingExecutor& blocking_executor, Config config, std::string query,
                     CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(RunSqlResult)>(
      [](auto handler, const BlockingExecutor& pool, Config cfg, std::string text) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work), cfg = std::move(cfg),
                          text = std::move(text)]() mutable {
          std::optional<RunSqlResult> answer = run_query_job(cfg, text);
          if (!answer) return;
          auto executor = work.get_executor();
          asio::dispatch(executor, [handler = std::move(handler), answer = std::move(*answer)]() mutable {
            std::move(handler)(std::move(answer));
          });
          work.reset();
        });
      },
      token, blocking_executor, std::move(config), std::move(query));
}

}  // namespace lumra
