// The table catalogue that the administrator composes profiles from: every
// table of the dbo schema but the program's own, each marked when the global
// deny list (the patterns of login "*") withholds it from everybody. Read
// fresh on every call with the administrator's credentials; nothing here logs.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/records.hpp"

namespace lumra {

struct KatalogEntry {
  std::string name;       // as the server lists it
  bool zakazano = false;  // a global deny pattern matches the name
  nlohmann::ordered_json to_json() const;  // {"name":…,"zakazano":…}
};

// The brackets make the underscores literal: exactly the names beginning
// "Tabx_Lumra_" are left out.
inline constexpr std::string_view kKatalogSql =
    "SELECT name FROM sys.tables WHERE schema_id = SCHEMA_ID('dbo') AND name NOT LIKE 'Tabx[_]Lumra[_]%' ORDER BY "
    "name";
inline constexpr std::string_view kGlobalDenySql = "SELECT TableName FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*'";

// One entry per name, in order, marked by matches_table_pattern (core/access.hpp).
std::vector<KatalogEntry> mark_denied_tables(const std::vector<std::string>& names,
                                             const std::vector<std::string>& patterns);

// The catalogue, or the catalogue query's failure text. A failing deny-list
// query (a database without the program) counts as no patterns.
std::expected<std::vector<KatalogEntry>, std::string> read_katalog(const Pripojeni& conn,
                                                                  const std::filesystem::path& exe_folder);

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_list_tables(const CommandEnv& env, const Pripojeni& conn);

}  // namespace lumra::cmd
