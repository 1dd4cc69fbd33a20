// The challenge rule and the refusals of the administrator confirmation that
// come before any database work.
#include <gtest/gtest.h>

#include <string>

#include "admin/podpis_spravce.hpp"
#include "deployment.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

TEST(Podpis, ChallengeAlphabetAndLength) {
  const std::string ok = "abcXYZ019-._=";
  EXPECT_TRUE(valid_challenge(ok));
  EXPECT_TRUE(valid_challenge("a"));
  EXPECT_TRUE(valid_challenge("eyJhbGciOi_-x.y=="));
  EXPECT_TRUE(valid_challenge(std::string(2000, 'Q')));
  for (const std::string& bad : {std::string(), std::string(2001, 'Q'), std::string("a b"), std::string("a+b"),
                                 std::string("a/b"), std::string("č"), std::string("a\nb"), std::string(" a"),
                                 std::string("a\0b", 3), std::string("a~"), std::string("a|b")})
    EXPECT_FALSE(valid_challenge(bad)) << bad;
}

// Both refusals come before any connection: the settings files here name no
// server, so a query would fail with a connection text instead.
TEST(Podpis, RefusalsBeforeTheRoleTest) {
  test::TempDir folder;
  CommandEnv env;
  env.state = make_state(Config{}, false);
  env.exe_folder = folder.path();
  const Pripojeni conn{"sa", "x", false, "DB"};
  EXPECT_EQ(pamet_podpis_with_key(env, conn, "abc", "").error(), kPodpisBezKlice);
  EXPECT_EQ(pamet_podpis_with_key(env, conn, "abc", " \t\n").error(), kPodpisBezKlice);
  EXPECT_EQ(pamet_podpis_with_key(env, conn, "", "").error(), kPodpisBezKlice);
  EXPECT_EQ(pamet_podpis_with_key(env, conn, "a b", "klic").error(), kVyzvaNeplatna);
  EXPECT_EQ(pamet_podpis_with_key(env, conn, std::string(2001, 'a'), "klic").error(), kVyzvaNeplatna);
}

TEST(Podpis, BuildWithoutKeyRefuses) {
  if (!deployment::podpis_spravce_key.empty()) GTEST_SKIP() << "this build carries a key";
  test::TempDir folder;
  CommandEnv env;
  env.state = make_state(Config{}, false);
  env.exe_folder = folder.path();
  auto answer = cmd::pamet_podpis(env, Pripojeni{"sa", "x", false, "DB"}, "abc");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Tahle verze Lumra neumí potvrdit správce pro paměť firmy. Aktualizuj Lumra a zkus to znovu.");
}

}  // namespace
}  // namespace lumra
