#include "admin/settings.hpp"

#include <algorithm>

#include "core/access.hpp"
#include "core/database.hpp"
#include "core/sql_text.hpp"
#include "base/text.hpp"
#include "platform/user_name.hpp"

namespace lumra {

namespace {

std::string blanks(std::size_t n) { return std::string(n, ' '); }

CommandResult null_answer(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string transaction_batch(std::string_view body) {
  std::string out = "SET XACT_ABORT ON;\nBEGIN TRANSACTION;\n";
  out += body;
  out += "\nCOMMIT TRANSACTION;";
  return out;
}

nlohmann::ordered_json UserAccess::to_json() const {
  nlohmann::ordered_json out;
  out["mode"] = mode;
  out["profiles"] = nlohmann::ordered_json::array();
  for (std::int32_t id : profiles) out["profiles"].push_back(id);
  return out;
}

nlohmann::ordered_json AccessAuditEntry::to_json() const {
  nlohmann::ordered_json out;
  out["kdy"] = kdy;
  out["kdo"] = kdo;
  out["koho"] = koho;
  out["co"] = co;
  return out;
}

std::vector<std::string> merge_users_sql(const std::vector<UserState>& users) {
  std::vector<std::string> statements;
  for (std::size_t start = 0; start < users.size(); start += kUsersPerMerge) {
    const std::size_t end = std::min(users.size(), start + kUsersPerMerge);
    std::string sql = "MERGE dbo.Tabx_Lumra_Users AS t USING (VALUES ";
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) sql += ", ";
      sql += "(" + sql_n_literal(users[i].login) + ", " + (users[i].active ? "1" : "0") + ")";
    }
    sql +=
        ") AS s(LoginName, IsActive) ON t.LoginName = s.LoginName WHEN MATCHED THEN UPDATE SET IsActive = "
        "s.IsActive WHEN NOT MATCHED AND s.IsActive = 1 THEN INSERT (LoginName, IsActive, AccessMode) VALUES "
        "(s.LoginName, 1, 'vyber');";
    statements.push_back(std::move(sql));
  }
  return statements;
}

std::string save_users_batch(const std::vector<UserState>& users) {
  std::string body;
  for (const std::string& statement : merge_users_sql(users)) {
    if (!body.empty()) body += '\n';
    body += statement;
  }
  return transaction_batch(body);
}

std::string user_profiles_sql(std::string_view login) {
  // The login stands in a literal inside the text given to EXEC: its quotes
  // are doubled once for the inner literal and once more for the outer one.
  return "IF OBJECT_ID('dbo.Tabx_Lumra_UserProfiles', 'U') IS NOT NULL EXEC(N'SELECT CAST(IDProfile AS "
         "nvarchar(12)) FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = N''" +
         sql_doubled(sql_doubled(login)) + "''')";
}

std::string_view stored_access_mode(std::string_view mode) { return mode == "vyber" ? "vyber" : "vse"; }

std::string save_access_batch(std::string_view login, std::string_view mode, const std::vector<std::int32_t>& profiles,
                              std::string_view author) {
  const std::string l = sql_n_literal(login);
  const std::string_view stored = stored_access_mode(mode);
  const std::string m = sql_n_literal(stored);

  std::string upsert = "IF EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Users WHERE LoginName = " + l + ")" + blanks(17) +
                       "UPDATE dbo.Tabx_Lumra_Users SET AccessMode = " + m + blanks(18) + "WHERE LoginName = " + l +
                       blanks(14) + "ELSE" + blanks(17) +
                       "INSERT INTO dbo.Tabx_Lumra_Users (LoginName, IsActive, AccessMode)" + blanks(17) +
                       "VALUES (" + l + ", 1, " + m + ");";

  std::string assignments = "DELETE FROM dbo.Tabx_Lumra_UserProfiles WHERE LoginName = " + l + ";";
  if (!profiles.empty()) {
    std::vector<std::string> rows;
    rows.reserve(profiles.size());
    for (std::int32_t id : profiles) rows.push_back("(" + l + ", " + std::to_string(id) + ")");
    assignments += '\n';
    assignments += batch_inserts("INSERT INTO dbo.Tabx_Lumra_UserProfiles (LoginName, IDProfile) VALUES", rows);
  }

  const std::string text = "režim " + std::string(stored) + ", profilů " + std::to_string(profiles.size());
  std::string audit = "INSERT INTO dbo.Tabx_Lumra_AccessAudit (Kdo, Koho, Co)" + blanks(14) + "VALUES (" +
                      sql_n_literal(author) + ", " + l + ", " + sql_n_literal(text) + ");";

  return transaction_batch(upsert + "\n" + assignments + "\n" + audit);
}

std::vector<std::int32_t> parse_id_rows(const std::vector<std::string>& rows) {
  std::vector<std::int32_t> ids;
  for (const std::string& row : rows) {
    if (auto id = parse_i32(trim_ws_view(row))) ids.push_back(*id);
  }
  return ids;
}

std::optional<AccessAuditEntry> parse_audit_row(std::string_view row) {
  std::vector<std::string> fields = split_fields(row);
  if (fields.size() < 4) return std::nullopt;
  return AccessAuditEntry{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])};
}

std::expected<void, std::string> write_users(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                             const std::vector<UserState>& users) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  return execute_sql(*cs, save_users_batch(users));
}

std::expected<UserAccess, std::string> read_access(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                                   std::string_view login) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto mode_rows = query_rows(*cs, access_mode_sql(login));
  if (!mode_rows) return std::unexpected(mode_rows.error());
  UserAccess access;
  access.mode = mode_rows->empty() ? std::string() : trim_ws(mode_rows->front());
  if (access.mode.empty()) access.mode = "vse";
  auto id_rows = query_rows(*cs, user_profiles_sql(login));
  if (!id_rows) return std::unexpected(id_rows.error());
  access.profiles = parse_id_rows(*id_rows);
  return access;
}

std::expected<void, std::string> write_access(const Pripojeni& conn, const std::filesystem::path& exe_folder,
                                              std::string_view login, std::string_view mode,
                                              const std::vector<std::int32_t>& profiles, std::string_view author) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  return execute_sql(*cs, save_access_batch(login, mode, profiles, author));
}

std::expected<std::vector<AccessAuditEntry>, std::string> read_access_audit(const Pripojeni& conn,
                                                                           const std::filesystem::path& exe_folder) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto rows = query_rows(*cs, kAuditListSql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<AccessAuditEntry> entries;
  for (const std::string& row : *rows) {
    if (auto entry = parse_audit_row(row)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_save_users(const CommandEnv& env, const Pripojeni& conn, const std::vector<UserState>& users) {
  return null_answer(write_users(conn, env.exe_folder, users));
}

CommandResult settings_get_access(const CommandEnv& env, const Pripojeni& conn, const std::string& login) {
  auto access = read_access(conn, env.exe_folder, login);
  if (!access) return std::unexpected(access.error());
  return access->to_json();
}

CommandResult settings_save_access(const CommandEnv& env, const Pripojeni& conn, const std::string& login,
                                   const std::string& mode, const std::vector<std::int32_t>& profiles) {
  return null_answer(write_access(conn, env.exe_folder, login, mode, profiles, platform::user_name()));
}

CommandResult settings_list_audit(const CommandEnv& env, const Pripojeni& conn) {
  auto entries = read_access_audit(conn, env.exe_folder);
  if (!entries) return std::unexpected(entries.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const AccessAuditEntry& entry : *entries) out.push_back(entry.to_json());
  return out;
}

}  // namespace lumra::cmd
