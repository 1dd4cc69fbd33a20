// Access profiles: named sets of ERP tables of the type "povolene" (gives its
// tables to the users who hold it) or "zakazane" (takes them away again).
// Managed with the administrator's credentials that the page passes in.
//
// SQL is built as text: names as N'...' literals with single quotes doubled,
// ids in decimal. A profile's table list is always rewritten as one batch in
// transaction_batch() (admin/settings.hpp), so a failing insert (a table named
// twice, an id that names no profile) rolls the rewrite back and is reported.
// Nothing here logs.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_env.hpp"
#include "core/records.hpp"

namespace lumra {

// One element of the profile list.
struct Profil {
  std::int32_t id = 0;
  std::string nazev;
  std::string typ;             // "povolene" or "zakazane", as stored
  std::int32_t tabulek = 0;    // rows of Tabx_Lumra_ProfileTables
  std::int32_t uzivatelu = 0;  // rows of Tabx_Lumra_UserProfiles
  nlohmann::ordered_json to_json() const;  // {"id","nazev","typ","tabulek","uzivatelu"}
};

inline constexpr std::string_view kProfilBezNazvu = "Profil musí mít název.";
// "Profil „{name}" se nepodařilo založit." with the name as the page sent it.
std::string profil_nezalozen(std::string_view nazev);

// Every profile with its counts, fields joined by CHAR(31), by name; no rows
// when the database has no Tabx_Lumra_Profiles.
inline constexpr std::string_view kProfileListSql =
    "IF OBJECT_ID('dbo.Tabx_Lumra_Profiles', 'U') IS NOT NULL EXEC('SELECT CAST(p.ID AS nvarchar(12)) + CHAR(31) + "
    "p.Nazev + CHAR(31) + p.Typ + CHAR(31) + CAST((SELECT COUNT(*) FROM dbo.Tabx_Lumra_ProfileTables pt WHERE "
    "pt.IDProfile = p.ID) AS nvarchar(12)) + CHAR(31) + CAST((SELECT COUNT(*) FROM dbo.Tabx_Lumra_UserProfiles up "
    "WHERE up.IDProfile = p.ID) AS nvarchar(12)) FROM dbo.Tabx_Lumra_Profiles p ORDER BY p.Nazev')";

// Five CHAR(31) fields: id (must read as i32 after trimming), name, type as
// they stand, two counts (trimmed; 0 when they do not read). Nothing when
// fewer fields or the id does not read; later fields are ignored.
std::optional<Profil> parse_profile_row(std::string_view row);

// "({id}, N'{table}')" per name, in order; names taken as given.
std::vector<std::string> profile_table_rows(std::int32_t id, const std::vector<std::string>& tables);

// "zakazane" when typ is exactly that, else "povolene".
std::string_view stored_profile_type(std::string_view typ);

// The statements, exactly as sent. `nazev` is the trimmed name.
std::string profile_tables_sql(std::int32_t id);
std::string update_profile_sql(std::int32_t id, std::string_view nazev, std::string_view typ);
std::string insert_profile_sql(std::string_view nazev, std::string_view typ);
std::string profile_id_sql(std::string_view nazev);
std::string rewrite_profile_tables_batch(std::int32_t id, const std::vector<std::string>& tables);
std::string delete_profile_batch(std::int32_t id);

// The blocking bodies; each opens its own connections with the administrator's
// connection string (settings files of exe_folder name the server). Errors are
// the texts of query_rows / execute_sql, unchanged.
std::expected<std::vector<Profil>, std::string> read_profiles(const Pripojeni& conn,
                                                              const std::filesystem::path& exe_folder);
std::expected<std::vector<std::string>, std::string> read_profile_tables(const Pripojeni& conn,
                                                                        const std::filesystem::path& exe_folder,
                                                                        std::int32_t id);
// id > 0: rename / retype that profile; id <= 0: create it unless the name
// exists, then take the id by name. Then the table list is rewritten. A
// rename or creation stays when the rewrite fails. Answers the profile's id.
std::expected<std::int32_t, std::string> write_profile(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                                       std::int32_t id, std::string_view nazev, std::string_view typ,
                                                       const std::vector<std::string>& tables);
std::expected<void, std::string> remove_profile(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                                std::int32_t id);

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_list_profiles(const CommandEnv& env, const Pripojeni& conn);
CommandResult settings_get_profile_tables(const CommandEnv& env, const Pripojeni& conn, std::int32_t id);
// Refuses a name that is empty after trimming with kProfilBezNazvu before any
// database work.
CommandResult settings_save_profile(const CommandEnv& env, const Pripojeni& conn, std::int32_t id,
                                    const std::string& nazev, const std::string& typ,
                                    const std::vector<std::string>& tables);
CommandResult settings_delete_profile(const CommandEnv& env, const Pripojeni& conn, std::int32_t id);

}  // namespace lumra::cmd
