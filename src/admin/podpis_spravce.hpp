// The administrator confirmation for changes of the company memory: with the
// credentials the page passes in, the program checks that they hold the
// server role sysadmin and answers a keyed digest of the server's challenge
// (sign_challenge, core/sql_login.hpp). The key is a build setting
// (deployment::podpis_spravce_key); a build without it refuses.
//
// This is the one place where the program itself refuses credentials for a
// missing role. Nothing here logs: not the challenge, the token, the key, the
// credentials or the digest.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command_env.hpp"
#include "core/records.hpp"

namespace lumra {

inline constexpr std::string_view kPodpisBezKlice =
    "Tahle verze Lumra neumí potvrdit správce pro paměť firmy. Aktualizuj Lumra a zkus to znovu.";
inline constexpr std::string_view kVyzvaNeplatna = "Výzva ze serveru nemá platný tvar. Zkus to znovu.";
inline constexpr std::string_view kJenSpravce =
    "Paměť firmy může měnit jen správce SQL Serveru (role sysadmin). Přihlas se jako správce.";

inline constexpr std::size_t kMaxVyzva = 2000;

// 1 to kMaxVyzva bytes, each an ASCII letter or digit or one of "-._=".
bool valid_challenge(std::string_view vyzva);

inline constexpr std::string_view kSysadminSql = "SELECT CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) AS nvarchar(1))";

// True exactly when the first row of kSysadminSql, trimmed, is "1" (no row:
// false), on the administrator's connection of `conn` (settings files of
// exe_folder name the server); the query_rows failure text otherwise. Blocks.
std::expected<bool, std::string> query_sysadmin(const Pripojeni& conn, const std::filesystem::path& exe_folder);

// pamet_podpis with the key given: refusals in this order (no key, a bad
// challenge, then the role test), otherwise the 64 hex digits of
// sign_challenge(trimmed key, the current Config's token, vyzva). Blocks.
CommandResult pamet_podpis_with_key(const CommandEnv& env, const Pripojeni& conn, const std::string& vyzva,
                                    std::string_view key);

}  // namespace lumra

namespace lumra::cmd {

CommandResult settings_is_sysadmin(const CommandEnv& env, const Pripojeni& conn);
// pamet_podpis_with_key with the build's key.
CommandResult pamet_podpis(const CommandEnv& env, const Pripojeni& conn, const std::string& vyzva);

}  // namespace lumra::cmd
