#include "admin/schema_update.hpp"

#include "core/database.hpp"
#include "core/sql_text.hpp"
#include "base/text.hpp"
#include "embedded.hpp"
#include "platform/user_name.hpp"

namespace lumra {

std::vector<Migrace> embedded_migrations() { return parse_migrations(embedded::migrations_sql()); }

std::int32_t required_schema_version() { return required_schema_version(embedded_migrations()); }

nlohmann::ordered_json SchemaState::to_json_value() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["current"] = current;
  j["required"] = required;
  j["can_update"] = can_update;
  return j;
}

std::string migration_record_statement(std::int32_t version, std::string_view applied_by) {
  const std::string v = std::to_string(version);
  return "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Schema WHERE Version = " + v +
         ") INSERT INTO dbo.Tabx_Lumra_Schema (Version, AppliedBy) VALUES (" + v + ", " + sql_n_literal(applied_by) +
         ")";
}

std::expected<std::int32_t, std::string> schema_version(const Config& config) {
  auto cs = session_connection_string(config);
  if (!cs) return std::unexpected(cs.error());
  auto rows = query_rows(*cs, kSchemaVersionSql);
  if (!rows) {
    // The statement itself failed: before migration 1 the table does not exist.
    if (rows.error().starts_with("SQL")) return 0;
    return std::unexpected(rows.error());
  }
  if (rows->empty()) return 0;
  return parse_i32(trim_ws_view(rows->front())).value_or(0);
}

std::expected<std::vector<std::int32_t>, std::string> apply_migration_blocks(std::string_view connection_string,
                                                                             const std::vector<Migrace>& blocks,
                                                                             std::int32_t current,
                                                                             std::string_view applied_by) {
  std::vector<std::int32_t> applied;
  for (const Migrace& block : blocks) {
    if (block.version <= current) continue;
    const std::string v = std::to_string(block.version);
    for (const std::string& batch : block.batches) {
      if (auto done = execute_sql(connection_string, trim_ws_view(batch)); !done)
        return std::unexpected("Migrace " + v + " neprošla: " + done.error());
    }
    if (auto recorded = execute_sql(connection_string, migration_record_statement(block.version, applied_by));
        !recorded)
      return std::unexpected("Migrace " + v + " proběhla, ale nešla zapsat: " + recorded.error());
    applied.push_back(block.version);
  }
  return applied;
}

std::expected<std::vector<std::int32_t>, std::string> apply_migrations(std::string_view connection_string,
                                                                       std::int32_t current,
                                                                       std::string_view applied_by) {
  return apply_migration_blocks(connection_string, embedded_migrations(), current, applied_by);
}

std::expected<SchemaState, std::string> read_schema_state(const Config& config) {
  auto current = schema_version(config);
  if (!current) return std::unexpected(current.error());
  SchemaState state;
  state.current = *current;
  state.required = required_schema_version();
  if (auto cs = session_connection_string(config)) {
    auto rows = query_rows(*cs, kSchemaRightsSql);
    state.can_update = rows && !rows->empty() && trim_ws_view(rows->front()) == "1";
  }
  return state;
}

std::expected<std::vector<std::int32_t>, std::string> update_schema(const Config& config,
                                                                    std::string_view session_login) {
  auto current = schema_version(config);
  if (!current) return std::unexpected(current.error());
  auto cs = session_connection_string(config);
  if (!cs) return std::unexpected(cs.error());
  const std::string applied_by = session_login.empty() ? platform::user_name() : std::string(session_login);
  return apply_migrations(*cs, *current, applied_by);
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult setup_required_schema(const CommandEnv&) { return nlohmann::ordered_json(required_schema_version()); }

CommandResult get_schema_state(const CommandEnv& env) {
  Config config = env.state->with([](AppState& s) { return s.current_config.clone(); });
  auto state = read_schema_state(config);
  if (!state) return std::unexpected(state.error());
  return state->to_json_value();
}

CommandResult run_schema_update(const CommandEnv& env) {
  auto [config, login] = env.state->with([](AppState& s) { return std::pair{s.current_config.clone(), s.user_login}; });
  auto applied = update_schema(config, login);
  if (!applied) return std::unexpected(applied.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::int32_t v : *applied) list.push_back(v);
  return list;
}

}  // namespace lumra::cmd
