/*
 * Checks the keyed hashing and the login choice behind the SQL connection: SipHash-1-3 and
 * legacy_sql_password, HMAC-SHA256 and sign_challenge, then resolve_sql_credentials choosing
 * between the derived login and the legacy "lumra" one. The resolution tests hand it a
 * ScriptedProbe, whose lambda records each attempted login and answers from a per-login map, so
 * every case can count probes and see what was tried. One SqlCredentialStore is reused for
 * consecutive calls within a case, which shows that a stored choice skips probing. The last test
 * races eight threads on store_once.
 */
#include "core/sql_login.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/hashing.hpp"
#include "deployment.hpp"

namespace lumra {
namespace {

// Zero-key SipHash-1-3 values, cross-checked with CPython's own siphash13
// (PYTHONHASHSEED=0 makes its key sixteen zero bytes; hash(bytes) is then the
// plain SipHash-1-3 of the bytes).
TEST(SipHash13, MatchesAnIndependentImplementation) {
  const std::array<std::uint8_t, 16> zero{};
  struct Case {
    std::string input;
    std::uint64_t expected;
  };
  // Input lengths of 1, 2, 4, 9 and 18 bytes reach the tail handling alone and after one or two
  // full 8-byte words. Each input ends in byte 0xff, so widening the tail bytes as signed chars
  // would give a different result.
  const std::vector<Case> cases = {
      {std::string("\xff"), 0x30406ea523c53defULL},
      {std::string("a\xff"), 0x719b50b9a4f0e9f3ULL},
      {std::string("abc\xff"), 0xef09e0f4895a251dULL},
      {std::string("abcdefgh\xff"), 0x5cd7657fa7f96c16ULL},            // one whole word and a tail
      {std::string("0123456789abcdef0\xff"), 0x6f803d4bc16b0714ULL},  // two whole words and a tail
  };
  // Streaming the input size with a failure tells the cases apart.
  for (const auto& c : cases) EXPECT_EQ(siphash13(zero, c.input), c.expected) << c.input.size();
}

// Setting only the last key byte must change the hash of the same text, so the key is not ignored.
TEST(SipHash13, KeyChangesTheResult) {
  std::array<std::uint8_t, 16> key{};
  const auto plain = siphash13(key, "abc");
  key[15] = 1;
  EXPECT_NE(siphash13(key, "abc"), plain);
}

// The expected form is 'E' followed by 32 lowercase hex digits, 33 characters in all, and an empty
// token gives it too.
TEST(LegacySqlPassword, VectorsAndForm) {
  // Computed independently (CPython's siphash13, see above) with the key text given.
  const std::string key = "lumra:dev:login:v01";
  EXPECT_EQ(legacy_sql_password("abc-123", key), "Edde9c050f6863225215fabc95c8d1be2");
  EXPECT_EQ(legacy_sql_password("", key), "Ea4a939dc45676663ba90f5c72275df1b");
  EXPECT_EQ(legacy_sql_password("tóken", key), "E138b099af84e4e66574bb36c2aac339d");  // UTF-8 bytes

  // The one-argument overload is checked first for its form only. It is then compared with an
  // explicit call that passes deployment::sql_login_key_v1, which ties its built-in key to that
  // constant.
  const std::string built_in = legacy_sql_password("some token");
  ASSERT_EQ(built_in.size(), 33u);
  EXPECT_EQ(built_in[0], 'E');
  EXPECT_EQ(built_in.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_EQ(built_in, legacy_sql_password("some token", deployment::sql_login_key_v1));
}

TEST(SignChallenge, HmacVectors) {
  // RFC 4231 cases 1 and 6 (a key longer than the block is hashed first).
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  // A 131-byte key is longer than the 64-byte SHA-256 block, so this case reaches the branch that
  // hashes the key first.
  EXPECT_EQ(hex_lower(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(SignChallenge, SignsLabelTrimmedTokenAndChallenge) {
  // The expected answers depend on deployment::podpis_spravce_label, so with another label the
  // test is skipped instead of failing.
  if (deployment::podpis_spravce_label != "lumra-dev-admin-podpis|") GTEST_SKIP() << "vectors are for the development label";
  // Python: hmac.new(key, (label + "tok" + "|" + " ch al ").encode(), sha256)
  EXPECT_EQ(sign_challenge(std::string(20, 'k'), " \ttok\n ", " ch al "),
            "6904fa8c96534845b9f0f8942b196b243b935c0b1829ceb42cb5a328e9c2f80f");
  // A 100-byte key holding bytes 0 to 99 also exceeds the 64-byte block, this time through
  // sign_challenge.
  std::string long_key;
  for (int i = 0; i < 100; ++i) long_key.push_back(static_cast<char>(i));
  EXPECT_EQ(sign_challenge(long_key, "tok", "x"), "37abfa87581e8c9cd043529eb2dbbc3efb363488fa8d60098a8ba414ef67da5f");
}

// Blanks around the token are trimmed before signing, but the challenge is signed byte for byte.
// The answer is a 32-byte digest written as 64 lowercase hex digits.
TEST(SignChallenge, ChallengeIsNotTrimmed) {
  const std::string key = "key";
  EXPECT_EQ(sign_challenge(key, "tok", "c"), sign_challenge(key, "  tok  ", "c"));
  EXPECT_NE(sign_challenge(key, "tok", "c"), sign_challenge(key, "tok", " c"));
  const std::string answer = sign_challenge(key, "tok", "c");
  EXPECT_EQ(answer.size(), 64u);
  EXPECT_EQ(answer.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---- resolve_sql_credentials with a scripted probe ----

struct ScriptedProbe {
  // Answers per login: empty text = success, anything else = that error text.
  std::map<std::string, std::string> answers;
  // Holds each probed login in call order. The Decisions test reads calls[1] to check the legacy
  // attempt and its password.
  std::vector<SqlCredentials> calls;

  // The returned lambda captures this, so the ScriptedProbe must outlive every use of the probe it
  // hands out.
  LoginProbe probe() {
    return [this](const Config&, const SqlCredentials& login) -> std::expected<void, std::string> {
      calls.push_back(login);
      auto it = answers.find(login.login);
      // A login missing from answers, or mapped to empty text, succeeds.
      if (it == answers.end() || it->second.empty()) return {};
      return std::unexpected(it->second);
    };
  }
};

// Token "tok" and the derived pair lumra_0badc0de/Ederived under SQL auth: the base that the
// resolution tests vary.
Config sql_config() {
  Config c;
  c.token = "tok";
  c.server = "srv";
  c.database = "db";
  c.sql_user = "lumra_0badc0de";
  c.sql_password = "Ederived";
  c.auth = "sql";
  return c;
}

const std::string kLoginFailed =
    "Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: 28000, Native error: 18456, Message: "
    "[FreeTDS][SQL Server]Login failed for user 'x'.";
// Keeps only the native error number of kLoginFailed. The Decisions table expects it to count as a
// refusal, just like the full message.
const std::string kOnlyNumber = "Připojení: … Native error: 18456, Message: …";
// A failed connection rather than a refused login: the table expects no fallback and nothing
// stored.
const std::string kUnreachable =
    "Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: 08001, Native error: 0, Message: "
    "[FreeTDS][SQL Server]Unable to connect to data source";

// Windows auth, an empty token and explicit credentials each return the config's own pair without
// probing. The store's earlier choice stays in place but is not used.
TEST(ResolveSqlCredentials, OwnPairWithoutProbe) {
  struct Case {
    const char* name;
    Config config;
  };
  Config windows = sql_config();
  windows.auth = "windows";
  Config no_token = sql_config();
  no_token.token.clear();
  Config explicit_session = sql_config();
  explicit_session.explicit_credentials = true;
  explicit_session.sql_user = "typed";
  explicit_session.sql_password = "secret";
  for (const auto& c : {Case{"windows", windows}, Case{"empty token", no_token},
                        Case{"explicit", explicit_session}}) {
    SqlCredentialStore store;
    store.store_once({"stored", "pw"});
    ScriptedProbe probe;
    SqlCredentials answer = resolve_sql_credentials(c.config, store, probe.probe());
    EXPECT_EQ(answer.login, c.config.sql_user) << c.name;
    EXPECT_EQ(answer.password, c.config.sql_password) << c.name;
    EXPECT_TRUE(probe.calls.empty()) << c.name;
    EXPECT_EQ(store.get()->login, "stored") << c.name;
  }
}

// The auth check is case-sensitive: "Windows" is not treated as "windows", so the derived login is
// probed once and accepted.
TEST(ResolveSqlCredentials, CapitalWindowsStillProbes) {
  Config c = sql_config();
  c.auth = "Windows";
  SqlCredentialStore store;
  ScriptedProbe probe;
  EXPECT_EQ(resolve_sql_credentials(c, store, probe.probe()).login, "lumra_0badc0de");
  EXPECT_EQ(probe.calls.size(), 1u);
}

// Each row scripts the derived and legacy answers. Example: derived refused with kLoginFailed and
// legacy accepted gives two probes, login "lumra" with legacy_sql_password("tok"), and a stored
// choice. When both are refused, the derived pair is returned and still stored. An unreachable
// server, or a message in the wrong letter case, stores nothing.
TEST(ResolveSqlCredentials, Decisions) {
  struct Case {
    const char* name;
    std::string derived_answer;
    std::string legacy_answer;
    std::string expected_login;
    std::size_t expected_probes;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"derived accepted", "", "", "lumra_0badc0de", 1, true},
      {"derived refused, legacy accepted", kLoginFailed, "", "lumra", 2, true},
      {"refused by number only, legacy accepted", kOnlyNumber, "", "lumra", 2, true},
      {"both refused", kLoginFailed, kLoginFailed, "lumra_0badc0de", 2, true},
      {"unreachable", kUnreachable, "", "lumra_0badc0de", 1, false},
      {"refused, then unreachable", kLoginFailed, kUnreachable, "lumra_0badc0de", 2, false},
      {"case matters", "login failed for user", "", "lumra_0badc0de", 1, false},
  };
  for (const auto& c : cases) {
    SqlCredentialStore store;
    ScriptedProbe probe;
    probe.answers = {{"lumra_0badc0de", c.derived_answer}, {"lumra", c.legacy_answer}};
    SqlCredentials answer = resolve_sql_credentials(sql_config(), store, probe.probe());
    EXPECT_EQ(answer.login, c.expected_login) << c.name;
    EXPECT_EQ(probe.calls.size(), c.expected_probes) << c.name;
    EXPECT_EQ(store.get().has_value(), c.stored) << c.name;
    if (c.expected_probes == 2) {
      EXPECT_EQ(probe.calls[1].login, "lumra") << c.name;
      EXPECT_EQ(probe.calls[1].password, legacy_sql_password("tok")) << c.name;
    }
    if (c.expected_login == "lumra") {
      EXPECT_EQ(answer.password, legacy_sql_password("tok")) << c.name;
    }

    // A second call: a stored choice is answered without probing; without
    // one, the probes run again.
    probe.calls.clear();
    // Same store, second call: rows with a stored choice must not probe, and the others probe
    // again and reach the same login.
    SqlCredentials again = resolve_sql_credentials(sql_config(), store, probe.probe());
    EXPECT_EQ(again.login, answer.login) << c.name;
    EXPECT_EQ(probe.calls.empty(), c.stored) << c.name;
  }
}

// A choice stored while using database "db" is reused for "other" without probing, even though the
// probe now accepts everything.
TEST(ResolveSqlCredentials, StoredChoiceSurvivesOtherDatabasesAndWins) {
  SqlCredentialStore store;
  ScriptedProbe probe;
  probe.answers = {{"lumra_0badc0de", kLoginFailed}};
  EXPECT_EQ(resolve_sql_credentials(sql_config(), store, probe.probe()).login, "lumra");
  Config other = sql_config();
  other.database = "other";
  probe.answers.clear();
  probe.calls.clear();
  EXPECT_EQ(resolve_sql_credentials(other, store, probe.probe()).login, "lumra");
  EXPECT_TRUE(probe.calls.empty());
}

// Eight threads race store_once. Each call returns the value that won, and every returned login
// equals what get() reports afterwards.
TEST(SqlCredentialStore, FirstStoreWinsAcrossThreads) {
  SqlCredentialStore store;
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { answers[i] = store.store_once({"login" + std::to_string(i), "pw"}).login; });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, store.get()->login);
}

}  // namespace
}  // namespace lumra
