// User settings end to end with the real FreeTDS driver and the scripted
// server: the procedure calls sent, the answers, and the defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/user_settings.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
namespace tds = test::tds;
using Texts = std::vector<std::string>;

json rows(const std::vector<std::vector<json>>& values) {
  json r = {{"columns", {"Theme", "FontSize"}}, {"rows", json::array()}};
  for (const auto& row : values) r["rows"].push_back(row);
  return r;
}
const json kNoProcedure = tds::failure(2812, "Could not find stored procedure 'dbo.epx_Lumra_GetUserSettings'.");

CommandEnv env_for(const std::string& server, const std::string& login) {
  return test::session_env(test::explicit_session(server, "DbActive"), login);
}

TEST(UserSettingsTds, RoundTripForALoginWithAQuote) {
  const std::string login = "O'Brien";
  const std::string save = save_user_settings_sql(login, "tmavá", "velké");
  ASSERT_EQ(save, "EXEC dbo.epx_Lumra_SaveUserSettings @Login = N'O''Brien', @Theme = N'tmavá', @FontSize = N'velké'");
  const std::string get = get_user_settings_sql(login);
  ScriptedServer server({{"rules", {tds::answer(save, {{"rowcount", 1}}), tds::answer(get, rows({{"light", "medium"}}))}}});
  CommandEnv env = env_for(server.address(), login);

  EXPECT_EQ(cmd::get_user_settings(env)->dump(), R"({"theme":"light","font_size":"medium"})");
  auto saved = cmd::save_user_settings(env, "tmavá", "velké");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, nullptr);
  // What the procedure now answers comes back as stored.
  server.set_script({{"rules", {tds::answer(get, rows({{"tmavá", "velké"}, {"x", "y"}}))}}});
  EXPECT_EQ(cmd::get_user_settings(env)->dump(), R"({"theme":"tmavá","font_size":"velké"})");
  EXPECT_EQ(server.batches(), (Texts{get, save, get}));
}

TEST(UserSettingsTds, FailuresGiveDefaultsAndNull) {
  const std::string get = get_user_settings_sql("jnovak");
  const std::string save = save_user_settings_sql("jnovak", "dark", "small");
  struct Case {
    std::string name;
    json reply;
  };
  ScriptedServer server;
  for (const Case& c : std::vector<Case>{{"no procedure", kNoProcedure},
                                         {"no row", rows({})},
                                         {"NULL values", rows({{nullptr, nullptr}})},
                                         {"no permission", tds::failure(229, "The EXECUTE permission was denied.")}}) {
    SCOPED_TRACE(c.name);
    server.set_script({{"rules", {tds::answer(get, c.reply), tds::answer(save, c.reply)}}});
    server.clear_records();
    CommandEnv env = env_for(server.address(), "jnovak");
    testing::internal::CaptureStdout();
    auto got = cmd::get_user_settings(env);
    auto saved = cmd::save_user_settings(env, "dark", "small");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing is logged
    ASSERT_TRUE(got.has_value());
    // A NULL reads as the empty text; only a missing row means defaults.
    EXPECT_EQ(got->dump(), c.name == "NULL values" ? R"({"theme":"","font_size":""})"
                                                    : R"({"theme":"light","font_size":"medium"})");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, nullptr);
    EXPECT_EQ(server.batches(), (Texts{get, save}));
  }
  CommandEnv unreachable = env_for(test::unreachable_server_address(), "jnovak");
  EXPECT_EQ(cmd::get_user_settings(unreachable)->dump(), R"({"theme":"light","font_size":"medium"})");
  EXPECT_EQ(*cmd::save_user_settings(unreachable, "a", "b"), nullptr);
}

TEST(UserSettingsTds, WithoutALoginNothingIsSent) {
  ScriptedServer server;
  CommandEnv env = env_for(server.address(), "");
  EXPECT_EQ(cmd::get_user_settings(env)->dump(), R"({"theme":"light","font_size":"medium"})");
  EXPECT_EQ(*cmd::save_user_settings(env, "dark", "large"), nullptr);
  EXPECT_EQ(server.batches(), Texts{});
  EXPECT_TRUE(server.logins().empty());
}

}  // namespace
}  // namespace lumra
