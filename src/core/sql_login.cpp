#include "core/sql_login.hpp"

#include <bit>
#include <cstdio>

#include "core/database.hpp"
#include "base/hashing.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "deployment.hpp"

namespace lumra {

namespace {

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool is_login_failure(const std::string& error) {
  return error.find("Login failed") != std::string::npos || error.find("18456") != std::string::npos;
}

}  // namespace

std::uint64_t siphash13(const std::array<std::uint8_t, 16>& key, std::string_view bytes) {
  const std::uint64_t k0 = load_le64(key.data());
  const std::uint64_t k1 = load_le64(key.data() + 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = load_le64(data + i);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string legacy_sql_password(std::string_view token, std::string_view key_v1) {
  static constexpr std::array<std::uint8_t, 16> kZeroKey{};
  std::string first;
  first.append(token).append(key_v1).push_back('\xff');
  const std::uint64_t h1 = siphash13(kZeroKey, first);
  std::string second;
  second.append(key_v1).append(token).append(std::to_string(h1)).push_back('\xff');
  const std::uint64_t h2 = siphash13(kZeroKey, second);
  return "E" + hex16(h1) + hex16(h2);
}

std::string legacy_sql_password(std::string_view token) {
  return legacy_sql_password(token, deployment::sql_login_key_v1);
}

std::optional<SqlCredentials> SqlCredentialStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

SqlCredentials SqlCredentialStore::store_once(SqlCredentials choice) {
  std::lock_guard lock(mutex_);
  if (!value_) value_ = std::move(choice);
  return *value_;
}

SqlCredentialStore& process_sql_credentials() {
  static SqlCredentialStore store;
  return store;
}

std::expected<void, std::string> probe_sql_login(const Config& config, const SqlCredentials& login) {
  auto cs = build_connection_string(sql_server_driver(), config.server, config.database, login);
  if (!cs) return std::unexpected(cs.error());
  auto rows = query_rows(*cs, "SELECT 1");
  if (!rows) return std::unexpected(rows.error());
  return {};
}

SqlCredentials resolve_sql_credentials(const Config& config, SqlCredentialStore& store, const LoginProbe& probe) {
  SqlCredentials own{config.sql_user, config.sql_password};
  if (config.auth == "windows" || config.token.empty() || config.explicit_credentials) return own;
  if (auto stored = store.get()) return *stored;

  SqlCredentials choice;
  auto first = probe(config, own);
  if (first) {
    choice = own;
  } else if (is_login_failure(first.error())) {
    SqlCredentials legacy{std::string(kLegacySqlLogin), legacy_sql_password(config.token)};
    auto second = probe(config, legacy);
    if (second) {
      choice = std::move(legacy);
    } else if (is_login_failure(second.error())) {
      choice = own;
    } else {
      return own;  // undecided: probe again next time
    }
  } else {
    return own;  // undecided: probe again next time
  }
  if (choice.login == kLegacySqlLogin) log_line(kLegacyLoginNotice);
  return store.store_once(std::move(choice));
}

SqlCredentials resolve_sql_credentials(const Config& config) {
  return resolve_sql_credentials(config, process_sql_credentials(), probe_sql_login);
}

std::string sign_challenge(std::string_view key, std::string_view token, std::string_view challenge) {
  std::string message;
  message.append(deployment::podpis_spravce_label).append(trim_ws_view(token)).append("|").append(challenge);
  return hex_lower(hmac_sha256(key, message));
}

}  // namespace lumra
