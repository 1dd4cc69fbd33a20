#include "admin/podpis_spravce.hpp"

#include "core/database.hpp"
#include "core/sql_login.hpp"
#include "base/text.hpp"
#include "deployment.hpp"

namespace lumra {

namespace {

bool challenge_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '=';
}

}  // namespace

bool valid_challenge(std::string_view vyzva) {
  if (vyzva.empty() || vyzva.size() > kMaxVyzva) return false;
  for (char c : vyzva) {
    if (!challenge_char(c)) return false;
  }
  return true;
}

std::expected<bool, std::string> query_sysadmin(const Pripojeni& conn, const std::filesystem::path& exe_folder) {
  auto cs = admin_connection_string(conn, exe_folder);
  if (!cs) return std::unexpected(cs.error());
  auto rows = query_rows(*cs, kSysadminSql);
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty() && trim_ws_view(rows->front()) == "1";
}

CommandResult pamet_podpis_with_key(const CommandEnv& env, const Pripojeni& conn, const std::string& vyzva,
                                    std::string_view key) {
  const std::string_view trimmed_key = trim_ws_view(key);
  if (trimmed_key.empty()) return std::unexpected(std::string(kPodpisBezKlice));
  if (!valid_challenge(vyzva)) return std::unexpected(std::string(kVyzvaNeplatna));
  const std::string token = env.state->with([](AppState& s) { return s.current_config.token; });
  auto sysadmin = query_sysadmin(conn, env.exe_folder);
  if (!sysadmin) return std::unexpected(sysadmin.error());
  if (!*sysadmin) return std::unexpected(std::string(kJenSpravce));
  return nlohmann::ordered_json(sign_challenge(trimmed_key, token, vyzva));
}

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_is_sysadmin(const CommandEnv& env, const Pripojeni& conn) {
  auto sysadmin = query_sysadmin(conn, env.exe_folder);
  if (!sysadmin) return std::unexpected(sysadmin.error());
  return nlohmann::ordered_json(*sysadmin);
}

CommandResult pamet_podpis(const CommandEnv& env, const Pripojeni& conn, const std::string& vyzva) {
  return pamet_podpis_with_key(env, conn, vyzva, deployment::podpis_spravce_key);
}

}  // namespace lumra::cmd
