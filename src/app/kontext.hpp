// The context the ERP hands over when it launches the program.
//
// Before the launch, an ERP action stores one row in dbo.Tabx_Lumra_Context
// (the ERP user's login and a JSON text describing the screen) and the marked
// records' numbers in dbo.Tabx_Lumra_ContextRecordIDs. This module reads that
// row back into the state's user_login and context_text: once at start-up
// (claiming the row through dbo.epx_Lumra_ClaimContext) and on every
// refresh_context (the newest row, claimed or not).
//
// A login that is not an active user of the program is stored as the empty
// login with the context "UNAUTHORIZED", which the guarded queries refuse.
// Every query opens its own session connection of the given Config; read
// failures mean "nothing to hand over" and are never reported to the page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_env.hpp"
#include "core/config.hpp"

namespace lumra {

inline constexpr std::string_view kUnauthorizedContext = "UNAUTHORIZED";

struct HandOver {
  std::string login;
  std::string context;  // the Kontext text (context_json applied)
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The statements sent, exactly. `id` is inserted as given.
inline constexpr std::string_view kUnprocessedContextSql =
    "SELECT TOP 1 CAST(ID AS varchar) FROM dbo.Tabx_Lumra_Context WHERE Processed = 0 ORDER BY ID DESC";
inline constexpr std::string_view kLatestContextSql =
    "SELECT TOP 1 CAST(ID AS varchar) FROM dbo.Tabx_Lumra_Context ORDER BY ID DESC";
std::string claim_context_sql(std::int64_t id);
std::string context_row_sql(std::string_view id);
std::string context_record_ids_sql(std::string_view id);

// Decimal signed 64-bit integer after trimming white space: an optional '+'
// or '-' and digits only, no overflow.
std::optional<std::int64_t> parse_context_id(std::string_view text);

// The newest unprocessed row, claimed. The claim's failure or a row claimed
// meanwhile is noted ("[kontext] …") and the row is read all the same.
std::optional<HandOver> claim_context(const Config& config);

// The newest row whatever its Processed flag; claims nothing, logs nothing.
std::optional<HandOver> latest_context(const Config& config);

// The numbers that parse (as parse_context_id), in their order; others dropped.
std::vector<std::int64_t> parse_record_ids(const std::vector<std::string>& texts);

// Without numbers, or when the text is not a JSON object: the text unchanged.
// Otherwise the object with "RecordIDs" set to the numbers, written again as
// compact JSON with its keys in ascending byte order.
std::string context_json(std::string_view context, const std::vector<std::int64_t>& record_ids);

// Body of the start-up hand-over thread (launch from the ERP only): claims the
// row and, under the state's lock, checks the login and stores the pair.
// Calls state->mark_handover_done() when it ends, whatever happened.
void startup_context_thread(Config config, StateHandle state);

}  // namespace lumra

namespace lumra::cmd {

// The newest hand-over again: answers the Kontext text as a JSON string, or
// fails with "no_context" (state untouched) or "UNAUTHORIZED".
CommandResult refresh_context(const CommandEnv& env);

}  // namespace lumra::cmd
