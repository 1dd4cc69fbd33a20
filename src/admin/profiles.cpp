#include "admin/profiles.hpp"

#include "admin/settings.hpp"
#include "core/database.hpp"
#include "base/text.hpp"

namespace lumra {

nlohmann::ordered_json Profil::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["nazev"] = nazev;
  out["typ"] = typ;
  out["tabulek"] = tabulek;
  out["uzivatelu"] = uzivatelu;
  return out;
}

std::string profil_nezalozen(std::string_view nazev) {
  return "Profil \u201E" + std::string(nazev) + "\" se nepodařilo založit.";
}

std::optional<Profil> parse_profile_row(std::string_view row) {
  std::vector<std::string> fields = split_fields(row);
  if (fields.size() < 5) return std::nullopt;
  auto id = parse_i32(trim_ws_view(fields[0]));
  if (!id) return std::nullopt;
  Profil p;
  p.id = *id;
  p.nazev = std::move(fields[1]);
  p.typ = std::move(fields[2]);
  p.tabulek = parse_i32(trim_ws_view(fields[3])).value_or(0);
  p.uzivatelu = parse_i32(trim_ws_view(fields[4])).value_or(0);
  return p;
}

std::vector<std::string> profile_table_rows(std::int32_t id, const std::vector<std::string>& tables) {
  std::vector<std::string> rows;
  rows.reserve(tables.size());
  for (const std::string& table : tables) rows.push_back("(" + std::to_string(id) + ", " + sql_n_literal(table) + ")");
  return rows;
}

std::string_view stored_profile_type(std::string_view typ) { return typ == "zakazane" ? "zakazane" : "povolene"; }

std::string profile_tables_sql(std::int32_t id) {
  return "SELECT TableName FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = " + std::to_string(id) +
         " ORDER BY TableName";
}

std::string update_profile_sql(std::int32_t id, std::string_view nazev, std::string_view typ) {
  return "UPDATE dbo.Tabx_Lumra_Profiles SET Nazev = " + sql_n_literal(nazev) + ", Typ = " + sql_n_literal(typ) +
         " WHERE ID = " + std::to_string(id);
}

std::string insert_profile_sql(std::string_view nazev, std::string_view typ) {
  const std::string n = sql_n_literal(nazev);
  return "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Profiles WHERE Nazev = " + n +
         ") INSERT INTO dbo.Tabx_Lumra_Profiles (Nazev, Typ) VALUES (" + n + ", " + sql_n_literal(typ) + ")";
}

std::string profile_id_sql(std::string_view nazev) {
  return "SELECT CAST(ID AS nvarchar(12)) FROM dbo.Tabx_Lumra_Profiles WHERE Nazev = " + sql_n_literal(nazev);
}

std::string rewrite_profile_tables_batch(std::int32_t id, const std::vector<std::string>& tables) {
  std::string body = "DELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = " + std::to_string(id) + ";";
  if (!tables.empty()) {
    body += '\n';
    body += batch_inserts("INSERT INTO dbo.Tabx_Lumra_ProfileTables (IDProfile, TableName) VALUES",
                          profile_table_rows(id, tables));
  }
  return transaction_batch(body);
}

std::string delete_profile_batch(std::int32_t id) {
  // The link rows first: their foreign keys do not cascade.
  const std::string i = std::to_string(id);
  return transaction_batch("DELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE IDProfile = " + i +
                           ";\nDELETE FROM dbo.Tabx_Lumra_ProfileTables WHERE IDProfile = " + i +
                           ";\nDELETE FROM dbo.Tabx_Lumra_Profiles WHERE ID = " + i + ";");
}

std::expected<std::vector<Profil>, std::string> read_profiles(const Pripojeni& conn,
                                                              const std::filesystem::path& exe_folder) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto rows = query_rows(*cs, kProfileListSql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Profil> profiles;
  for (const std::string& row : *rows) {
    if (auto p = parse_profile_row(row)) profiles.push_back(std::move(*p));
  }
  return profiles;
}

std::expected<std::vector<std::string>, std::string> read_profile_tables(const Pripojeni& conn,
                                                                        const std::filesystem::path& exe_folder,
                                                                        std::int32_t id) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  return query_rows(*cs, profile_tables_sql(id));
}

std::expected<std::int32_t, std::string> write_profile(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                                       std::int32_t id, std::string_view nazev, std::string_view typ,
                                                       const std::vector<std::string>& tables) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  const std::string name = trim_ws(nazev);
  const std::string_view type = stored_profile_type(typ);

  std::int32_t profile_id = id;
  if (id > 0) {
    if (auto done = execute_sql(*cs, update_profile_sql(id, name, type)); !done) return std::unexpected(done.error());
  } else {
    if (auto done = execute_sql(*cs, insert_profile_sql(name, type)); !done) return std::unexpected(done.error());
    auto rows = query_rows(*cs, profile_id_sql(name));
    if (!rows) return std::unexpected(rows.error());
    std::optional<std::int32_t> found;
    if (!rows->empty()) found = parse_i32(trim_ws_view(rows->front()));
    if (!found) return std::unexpected(profil_nezalozen(nazev));
    profile_id = *found;
  }

  if (auto done = execute_sql(*cs, rewrite_profile_tables_batch(profile_id, tables)); !done)
    return std::unexpected(done.error());
  return profile_id;
}

std::expected<void, std::string> remove_profile(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                                std::int32_t id) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  return execute_sql(*cs, delete_profile_batch(id));
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_list_profiles(const CommandEnv& env, const Pripojeni& conn) {
  auto profiles = read_profiles(conn, env.exe_folder);
  if (!profiles) return std::unexpected(profiles.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Profil& p : *profiles) out.push_back(p.to_json());
  return out;
}

CommandResult settings_get_profile_tables(const CommandEnv& env, const Pripojeni& conn, std::int32_t id) {
  auto tables = read_profile_tables(conn, env.exe_folder, id);
  if (!tables) return std::unexpected(tables.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const std::string& t : *tables) out.push_back(t);
  return out;
}

CommandResult settings_save_profile(const CommandEnv& env, const Pripojeni& conn, std::int32_t id,
                                    const std::string& nazev, const std::string& typ,
                                    const std::vector<std::string>& tables) {
  if (trim_ws_view(nazev).empty()) return std::unexpected(std::string(kProfilBezNazvu));
  auto saved = write_profile(conn, env.exe_folder, id, nazev, typ, tables);
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::ordered_json(*saved);
}

CommandResult settings_delete_profile(const CommandEnv& env, const Pripojeni& conn, std::int32_t id) {
  auto done = remove_profile(conn, env.exe_folder, id);
  if (!done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace lumra::cmd
