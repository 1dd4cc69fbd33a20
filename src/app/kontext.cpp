#include "app/kontext.hpp"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/access.hpp"
#include "core/database.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace lumra {

namespace {

std::optional<std::string> first_value(const Config& config, std::string_view sql) {
  auto cs = session_connection_string(config);
  if (!cs) return std::nullopt;
  auto rows = query_rows(*cs, sql);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move((*rows)[0]);
}

void note_claim_failed(std::string_view id, std::string_view failure) {
  note("[kontext] označení řádku " + std::string(id) + " selhalo, kontext se čte i tak: " + std::string(failure));
}

// Marks the row processed. Whatever happens, the caller reads the row next:
// a row someone else claimed, or a database without the procedure, still
// carries the context the user launched the program for.
void claim_row(const Config& config, const std::string& id) {
  auto n = parse_context_id(id);
  if (!n) {
    note_claim_failed(id, "ID kontextu není číslo: " + id);
    return;
  }
  auto cs = session_connection_string(config);
  std::expected<std::vector<std::string>, std::string> rows =
      cs ? query_rows(*cs, claim_context_sql(*n)) : std::unexpected(cs.error());
  if (!rows) {
    note_claim_failed(id, rows.error());
    return;
  }
  if (rows->empty() || trim_ws((*rows)[0]) != "1")
    note("[kontext] řádek " + id + " už byl označený jako zpracovaný");
}

// The login and the Kontext text of the row with that ID.
std::optional<HandOver> read_row(const Config& config, const std::string& id) {
  auto cs = session_connection_string(config);
  if (!cs) return std::nullopt;
  auto pairs = query_pairs(*cs, context_row_sql(id));
  if (!pairs || pairs->empty()) return std::nullopt;
  auto [login, context] = std::move((*pairs)[0]);

  std::vector<std::int64_t> ids;
  if (auto records = query_rows(*cs, context_record_ids_sql(id))) ids = parse_record_ids(*records);
  return HandOver{std::move(login), context_json(context, ids)};
}

}  // namespace

std::string claim_context_sql(std::int64_t id) {
  return "EXEC dbo.epx_Lumra_ClaimContext @ID = " + std::to_string(id);
}

std::string context_row_sql(std::string_view id) {
  return "SELECT [Login], [Context] FROM dbo.Tabx_Lumra_Context WHERE ID = " + std::string(id);
}

std::string context_record_ids_sql(std::string_view id) {
  return "SELECT CAST(RecordID AS varchar) FROM dbo.Tabx_Lumra_ContextRecordIDs WHERE IDContext = " +
         std::string(id);
}

std::optional<std::int64_t> parse_context_id(std::string_view text) {
  std::string_view s = trim_ws_view(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate towards the negative end, which holds one more value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = INT64_MIN;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::vector<std::int64_t> parse_record_ids(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> out;
  for (const auto& t : texts)
    if (auto n = parse_context_id(t)) out.push_back(*n);
  return out;
}

std::string context_json(std::string_view context, const std::vector<std::int64_t>& record_ids) {
  if (record_ids.empty()) return std::string(context);
  // nlohmann::json keeps object members in a std::map: ascending byte order.
  nlohmann::json value = nlohmann::json::parse(context, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::string(context);
  value["RecordIDs"] = record_ids;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HandOver> claim_context(const Config& config) {
  auto id = first_value(config, kUnprocessedContextSql);
  if (!id || id->empty()) return std::nullopt;
  claim_row(config, *id);
  return read_row(config, *id);
}

std::optional<HandOver> latest_context(const Config& config) {
  auto id = first_value(config, kLatestContextSql);
  if (!id || id->empty()) return std::nullopt;
  return read_row(config, *id);
}

void startup_context_thread(Config config, StateHandle state) {
  // The guarded queries wait for this mark; it must come on every way out.
  struct MarkDone {
    StateHandle& state;
    ~MarkDone() { state->mark_handover_done(); }
  } mark_done{state};

  try {
    auto handover = claim_context(config);
    if (!handover) return;
    // The check runs under the lock so no command sees the login before it
    // is known to be allowed.
    state->with([&](AppState& s) {
      if (is_active_user(config, handover->login)) {
        s.user_login = std::move(handover->login);
        s.context_text = std::move(handover->context);
      } else {
        s.user_login.clear();
        s.context_text = std::string(kUnauthorizedContext);
      }
    });
  } catch (const std::exception&) {
    // No ODBC environment: nothing to hand over.
  }
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult refresh_context(const CommandEnv& env) {
  Config config = env.state->with([](AppState& s) { return s.current_config.clone(); });
  auto handover = latest_context(config);
  if (!handover) return std::unexpected(std::string("no_context"));

  // The session may have moved meanwhile: check against the Config of now.
  config = env.state->with([](AppState& s) { return s.current_config.clone(); });
  bool active = is_active_user(config, handover->login);

  return env.state->with([&](AppState& s) -> CommandResult {
    if (!active) {
      s.user_login.clear();
      s.context_text = std::string(kUnauthorizedContext);
      return std::unexpected(std::string(kUnauthorizedContext));
    }
    s.user_login = handover->login;
    s.context_text = handover->context;
    return nlohmann::ordered_json(handover->context);
  });
}

}  // namespace lumra::cmd
