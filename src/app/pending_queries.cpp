// Commands whose bodies are not built yet. Each answers a plain failure so the
// page can tell the feature is missing; the real module replaces these stubs.
#include "app/queries.hpp"

namespace lumra::cmd {

namespace {
CommandResult pending(std::string_view command) { return std::unexpected(not_yet_available(command)); }

// The query commands answer failures inside their query answer.
CommandResult pending_query(std::string_view command) {
  nlohmann::ordered_json answer;
  answer["result"] = "";
  answer["error"] = not_yet_available(command);
  answer["error_stage"] = "not_sent";
  answer["refusal"] = false;
  return answer;
}
}  // namespace

CommandResult run_sql(const CommandEnv&, const std::string&) { return pending_query("run_sql"); }
CommandResult run_action_sql(const CommandEnv&, const std::string&) { return pending_query("run_action_sql"); }
CommandResult get_denied_tables(const CommandEnv&) { return pending("get_denied_tables"); }
CommandResult get_allowed_tables(const CommandEnv&) { return pending("get_allowed_tables"); }

}  // namespace lumra::cmd
