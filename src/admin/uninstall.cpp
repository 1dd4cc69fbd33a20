#include "admin/uninstall.hpp"

#include "core/database.hpp"

namespace lumra {

const std::array<std::string_view, 7> kUninstallStatements = {
    "IF OBJECT_ID('dbo.TabExtKom', 'U') IS NOT NULL DELETE FROM dbo.TabExtKom WHERE Skupina IN (N'Lumra', N'LU/TRA')",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP PROCEDURE dbo.' + QUOTENAME(name) + N';' FROM "
    "sys.procedures WHERE schema_id = SCHEMA_ID('dbo') AND name LIKE 'epx[_]Lumra[_]%' IF @sql <> N'' EXEC "
    "sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP FUNCTION dbo.' + QUOTENAME(name) + N';' FROM "
    "sys.objects WHERE schema_id = SCHEMA_ID('dbo') AND type IN ('FN', 'IF', 'TF') AND name LIKE 'efx[_]Lumra[_]%' "
    "IF @sql <> N'' EXEC sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP VIEW dbo.' + QUOTENAME(name) + N';' FROM "
    "sys.views WHERE schema_id = SCHEMA_ID('dbo') AND name LIKE 'hvw[_]Lumra[_]%' IF @sql <> N'' EXEC "
    "sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'ALTER TABLE dbo.' + "
    "QUOTENAME(OBJECT_NAME(parent_object_id)) + N' DROP CONSTRAINT ' + QUOTENAME(name) + N';' FROM "
    "sys.foreign_keys WHERE OBJECT_NAME(parent_object_id) LIKE 'Tabx[_]Lumra[_]%' IF @sql <> N'' EXEC "
    "sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP TABLE dbo.' + QUOTENAME(name) + N';' FROM "
    "sys.tables WHERE schema_id = SCHEMA_ID('dbo') AND name LIKE 'Tabx[_]Lumra[_]%' IF @sql <> N'' EXEC "
    "sp_executesql @sql",
    "DECLARE @sql nvarchar(max) = N'' SELECT @sql = @sql + N'DROP USER ' + QUOTENAME(name) + N';' FROM "
    "sys.database_principals WHERE type = 'S' AND (name = 'lumra' OR name LIKE 'lumra[_]%') IF @sql <> N'' EXEC "
    "sp_executesql @sql",
};

std::expected<void, std::string> drop_schema(const Pripojeni& conn, const std::filesystem::path& exe_folder) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  for (std::string_view statement : kUninstallStatements) {
    if (auto done = execute_sql(*cs, statement); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult setup_uninstall_db(const CommandEnv& env, const Pripojeni& conn) {
  auto done = drop_schema(conn, env.exe_folder);
  if (!done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace lumra::cmd
