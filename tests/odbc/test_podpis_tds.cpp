// The administrator confirmation and the sysadmin test end to end through the
// scripted server. Signatures are checked against openssl's HMAC-SHA256, not
// against the program's own hashing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/podpis_spravce.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/paths.hpp"
#include "deployment.hpp"
#include "support/admin_fixture.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::json;
using test::AdminFixture;
namespace tds = test::tds;
using Texts = std::vector<std::string>;

const std::string kRole = "SELECT CAST(ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) AS nvarchar(1))";
const std::string kTestKey = "dGVzdC1rZXktbm90LWZvci1yZWxlYXNlLWJ1aWxkcw_";

json role_reply(const json& reply) { return {{"rules", {tds::rule(kRole, {reply})}}}; }

std::string expected_signature(const std::string& key, const std::string& token, const std::string& vyzva) {
  return test::openssl_hmac_sha256_hex(key, std::string(deployment::podpis_spravce_label) + token + "|" + vyzva);
}

TEST(PodpisTds, SysadminGetsTheDigest) {
  ASSERT_EQ(kSysadminSql, kRole);
  const std::string vyzva = "eyJ0cyI6MTcw-_.=";
  AdminFixture f(role_reply(tds::rows({"x"}, {{" 1 "}})), "  tok-123\t");
  auto answer = pamet_podpis_with_key(f.env, f.conn, vyzva, "  " + kTestKey + "\n");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_string());
  const std::string digest = answer->get<std::string>();
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest, expected_signature(kTestKey, "tok-123", vyzva));
  EXPECT_EQ(f.server.batches(), Texts{kRole});
  f.expect_admin_logins(1);
}

TEST(PodpisTds, EmptyTokenAndLongestChallengeStillSign) {
  const std::string vyzva(2000, 'z');
  AdminFixture f(role_reply(tds::rows({"x"}, {{"1"}})), "");
  auto answer = pamet_podpis_with_key(f.env, f.conn, vyzva, kTestKey);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->get<std::string>(), expected_signature(kTestKey, "", vyzva));
}

TEST(PodpisTds, BadChallengeRefusedBeforeAnyConnection) {
  AdminFixture f(role_reply(tds::rows({"x"}, {{"1"}})));
  for (const std::string& bad : {std::string(), std::string(2001, 'a'), std::string("a b"), std::string("a+b"),
                                 std::string("a/b"), std::string("výzva")}) {
    auto answer = pamet_podpis_with_key(f.env, f.conn, bad, kTestKey);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Výzva ze serveru nemá platný tvar. Zkus to znovu.");
  }
  EXPECT_TRUE(f.server.logins().empty());
  EXPECT_TRUE(f.server.batches().empty());
}

TEST(PodpisTds, NonSysadminRefused) {
  for (const json& reply : {tds::rows({"x"}, {{"0"}}), tds::rows({"x"}, {}), tds::rows({"x"}, {{nullptr}}),
                            tds::rows({"x"}, {{"11"}}), tds::done()}) {
    AdminFixture f(role_reply(reply));
    auto answer = pamet_podpis_with_key(f.env, f.conn, "abc", kTestKey);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Paměť firmy může měnit jen správce SQL Serveru (role sysadmin). Přihlas se jako správce.");
    auto role = cmd::settings_is_sysadmin(f.env, f.conn);
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(role->dump(), "false");
    EXPECT_EQ(f.server.batches(), (Texts{kRole, kRole}));
  }
}

TEST(PodpisTds, RoleQueryFailureIsTheAnswer) {
  AdminFixture f(test::refuse_admin_login());
  auto answer = pamet_podpis_with_key(f.env, f.conn, "abc", kTestKey);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("Připojení: ", 0), 0u) << answer.error();
  EXPECT_EQ(answer.error().find("he'slo"), std::string::npos);
  auto role = cmd::settings_is_sysadmin(f.env, f.conn);
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error(), answer.error());
}

TEST(PodpisTds, IsSysadminTrue) {
  AdminFixture f(role_reply(tds::rows({"x"}, {{"1"}})));
  auto role = cmd::settings_is_sysadmin(f.env, f.conn);
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(role->dump(), "true");
  EXPECT_EQ(f.server.batches(), Texts{kRole});
  f.expect_admin_logins(1);
}

// The command itself, with the key this build carries: none in a development
// build (refused before the challenge is even looked at), else a signature.
TEST(PodpisTds, CommandUsesTheBuildKey) {
  AdminFixture f(role_reply(tds::rows({"x"}, {{"1"}})));
  auto answer = cmd::pamet_podpis(f.env, f.conn, "abc");
  const std::string key = trim_ws(deployment::podpis_spravce_key);
  if (key.empty()) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Tahle verze Lumra neumí potvrdit správce pro paměť firmy. Aktualizuj Lumra a zkus to znovu.");
    EXPECT_TRUE(f.server.logins().empty());
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->get<std::string>(), expected_signature(key, "tok", "abc"));
  }
}

// With the log switched on, neither the log nor standard output carries the
// challenge, the token, the password or the digest.
TEST(PodpisTds, NothingSecretIsLoggedOrPrinted) {
  test::TempDir data;
  ::setenv("LOCALAPPDATA", data.path().c_str(), 1);
  init_log(true, platform::lumra_data_folder());
  log_line("log is on");
  const std::string vyzva = "Vyzva-tajna.123=";
  AdminFixture f(role_reply(tds::rows({"x"}, {{"1"}})), "tajny-token");
  ::testing::internal::CaptureStdout();
  auto answer = pamet_podpis_with_key(f.env, f.conn, vyzva, kTestKey);
  auto refused = pamet_podpis_with_key(f.env, f.conn, vyzva + " ", kTestKey);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_FALSE(refused);
  const std::string log = data.read("Lumra/lumra.log");
  ASSERT_NE(log.find("log is on"), std::string::npos) << "the log did not go where the test looks";
  for (const std::string& secret : {vyzva, std::string("tajny-token"), f.conn.db_pass, kTestKey, answer->get<std::string>()}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace lumra
