// Which SQL login a session connects with, and the keyed digest of the
// administrator confirmation.
//
// The program keeps no password: the login and password are derived from the
// token (derive_sql_login). Databases installed by older versions know only the
// shared account `lumra`, whose password is derived from the same token with
// another key and hash. The first decisive probe of a run picks one of the two
// and keeps it for the rest of the run.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace lumra {

inline constexpr std::string_view kLegacySqlLogin = "lumra";

// The one log line of the fallback (log only, never printed).
inline constexpr std::string_view kLegacyLoginNotice =
    "SQL login: nový účet ještě není v databázi, jedu přes starý `lumra`; zmizí to s aktualizací databáze ve správě "
    "Lumra.";

// SipHash-1-3 (64-bit result) under a 16-byte key, as the reference defines it.
std::uint64_t siphash13(const std::array<std::uint8_t, 16>& key, std::string_view bytes);

// The older shared account's password: "E" + 32 lower-case hex digits, from two
// SipHash-1-3 rounds (zero key) keyed by sql_login_key_v1.
std::string legacy_sql_password(std::string_view token);
std::string legacy_sql_password(std::string_view token, std::string_view key_v1);

// A set-once pair: the first store wins, later stores are dropped. Tests make
// fresh ones; the program uses process_sql_credentials().
class SqlCredentialStore {
 public:
  std::optional<SqlCredentials> get() const;
  // Stores `choice` unless a pair is stored already; answers the stored pair.
  SqlCredentials store_once(SqlCredentials choice);

 private:
  mutable std::mutex mutex_;
  std::optional<SqlCredentials> value_;
};

// The store of this run: empty at start, set at most once, never cleared (not by
// a database switch, a session login or a logout).
SqlCredentialStore& process_sql_credentials();

// Tries a login on the Config's server and database ("SELECT 1"); the error is
// query_rows' text, which carries the driver's message and native error number.
using LoginProbe = std::function<std::expected<void, std::string>(const Config& config, const SqlCredentials& login)>;

// The real probe: query_rows over the SQL form of the connection string.
std::expected<void, std::string> probe_sql_login(const Config& config, const SqlCredentials& login);

// The pair for an SQL-authentication connection of `config`. Never fails:
// - auth exactly "windows", an empty token or explicit credentials: the
//   Config's own pair, no probe, the store untouched;
// - a stored pair: that pair;
// - else probe the derived pair; refused as a login failure ("Login failed" or
//   "18456" in the text), probe `lumra` with the older password; when the
//   probes decide (a success, or two login failures: the derived pair), log the
//   notice if `lumra` won, store the choice and answer what the store holds;
//   when they cannot decide (server unreachable, …), answer the Config's pair
//   and store nothing, so the next call probes again.
SqlCredentials resolve_sql_credentials(const Config& config, SqlCredentialStore& store, const LoginProbe& probe);
SqlCredentials resolve_sql_credentials(const Config& config);  // the process store and the real probe

// HMAC-SHA256 under `key` (bytes as given) of podpis_spravce_label + the token
// trimmed of white space + "|" + the challenge (not trimmed); 64 lower-case hex
// digits.
std::string sign_challenge(std::string_view key, std::string_view token, std::string_view challenge);

}  // namespace lumra
