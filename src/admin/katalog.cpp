#include "admin/katalog.hpp"

#include "core/access.hpp"
#include "core/database.hpp"

namespace lumra {

nlohmann::ordered_json KatalogEntry::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["zakazano"] = zakazano;
  return out;
}

std::vector<KatalogEntry> mark_denied_tables(const std::vector<std::string>& names,
                                             const std::vector<std::string>& patterns) {
  std::vector<KatalogEntry> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) entries.push_back({name, matches_table_pattern(name, patterns)});
  return entries;
}

std::expected<std::vector<KatalogEntry>, std::string> read_katalog(const Pripojeni& conn,
                                                                  const std::filesystem::path& exe_folder) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto names = query_rows(*cs, kKatalogSql);
  if (!names) return std::unexpected(names.error());
  // Only a marking: without the deny table every entry is simply unmarked.
  auto patterns = query_rows(*cs, kGlobalDenySql);
  return mark_denied_tables(*names, patterns.value_or(std::vector<std::string>{}));
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_list_tables(const CommandEnv& env, const Pripojeni& conn) {
  auto entries = read_katalog(conn, env.exe_folder);
  if (!entries) return std::unexpected(entries.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const KatalogEntry& entry : *entries) out.push_back(entry.to_json());
  return out;
}

}  // namespace lumra::cmd
