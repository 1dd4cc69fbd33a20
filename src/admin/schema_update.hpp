// Schema state and migrations of the program's objects.
//
// A database's schema version is the highest Version in Tabx_Lumra_Schema (0
// when the table is missing). The migrations text carries numbered, idempotent
// blocks; running them brings a database up to the highest number, recording
// each finished block. A failed block is not recorded, so the next run starts
// it again from its first batch.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/sql_scripts.hpp"
#include "app/command_env.hpp"
#include "core/config.hpp"

namespace lumra {

inline constexpr std::string_view kSchemaVersionSql =
    "SELECT CAST(ISNULL(MAX(Version), 0) AS nvarchar(20)) FROM dbo.Tabx_Lumra_Schema";
inline constexpr std::string_view kSchemaRightsSql =
    "SELECT CAST(CASE WHEN IS_SRVROLEMEMBER('sysadmin') = 1 OR IS_MEMBER('db_owner') = 1 OR "
    "IS_MEMBER('db_ddladmin') = 1 THEN 1 ELSE 0 END AS nvarchar(1))";

// The embedded migrations text, parsed anew on every call.
std::vector<Migrace> embedded_migrations();
// The highest block number of the embedded text (0 when it has none).
std::int32_t required_schema_version();

// What get_schema_state answers.
struct SchemaState {
  std::int32_t current = 0;
  std::int32_t required = 0;
  bool can_update = false;

  nlohmann::ordered_json to_json_value() const;  // {"current":…,"required":…,"can_update":…}
};

// The statement that records a finished block (the author as N'…', quotes doubled).
std::string migration_record_statement(std::int32_t version, std::string_view applied_by);

// The schema version read through the session connection of `config`. A
// failure of the statement itself (text beginning "SQL", typically a missing
// table) and an unreadable value count as 0; a connection or fetch failure is
// the error.
std::expected<std::int32_t, std::string> schema_version(const Config& config);

// Runs every block whose version is greater than `current`, in order, each
// batch trimmed and on its own connection, and records each block after its
// last batch. Failures: "Migrace {v} neprošla: {text}" for a batch,
// "Migrace {v} proběhla, ale nešla zapsat: {text}" for the record. Answers the
// versions applied by this run, in order.
std::expected<std::vector<std::int32_t>, std::string> apply_migrations(std::string_view connection_string,
                                                                       std::int32_t current,
                                                                       std::string_view applied_by);
// The same over given blocks (sorted as parse_migrations sorts them).
std::expected<std::vector<std::int32_t>, std::string> apply_migration_blocks(std::string_view connection_string,
                                                                             const std::vector<Migrace>& blocks,
                                                                             std::int32_t current,
                                                                             std::string_view applied_by);

// current = schema_version (its error ends it), required, and can_update from
// the rights query (any failure: false, not reported).
std::expected<SchemaState, std::string> read_schema_state(const Config& config);

// Brings the session's database up to the required version. The author is the
// session login, else the OS user name ("Unknown" when unavailable).
std::expected<std::vector<std::int32_t>, std::string> update_schema(const Config& config,
                                                                    std::string_view session_login);

}  // namespace lumra

namespace lumra::cmd {

// Synchronous (main thread): the schema version this build requires.
CommandResult setup_required_schema(const CommandEnv& env);
CommandResult get_schema_state(const CommandEnv& env);
CommandResult run_schema_update(const CommandEnv& env);

}  // namespace lumra::cmd
