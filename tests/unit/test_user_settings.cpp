// User settings without a database: the statements, the defaults and the
// commands without a login (which never connect).
#include <gtest/gtest.h>

#include <string>

#include "app/user_settings.hpp"

namespace lumra {
namespace {

TEST(UserSettingsSql, TextsAreUnicodeLiteralsWithQuotesDoubled) {
  EXPECT_EQ(get_user_settings_sql("jnovak"), "EXEC dbo.epx_Lumra_GetUserSettings @Login = N'jnovak'");
  EXPECT_EQ(get_user_settings_sql("O'Brien"), "EXEC dbo.epx_Lumra_GetUserSettings @Login = N'O''Brien'");
  EXPECT_EQ(save_user_settings_sql("O'Brien", "da'rk", "''"),
            "EXEC dbo.epx_Lumra_SaveUserSettings @Login = N'O''Brien', @Theme = N'da''rk', @FontSize = N''''''");
  EXPECT_EQ(save_user_settings_sql("Šťastný", "tmavé", "velké"),
            "EXEC dbo.epx_Lumra_SaveUserSettings @Login = N'Šťastný', @Theme = N'tmavé', @FontSize = N'velké'");
}

TEST(UserSettings, DefaultsAndJson) {
  EXPECT_EQ(UserSettings{}.to_json().dump(), R"({"theme":"light","font_size":"medium"})");
  EXPECT_EQ((UserSettings{"dark", "large"}.to_json().dump()), R"({"theme":"dark","font_size":"large"})");
}

TEST(UserSettingsCommands, WithoutALoginAnswerDefaultsAndNullWithoutConnecting) {
  Config c;
  c.server = "127.0.0.1,1";  // nothing listens; a connection attempt would show as a failure
  c.database = "A";
  CommandEnv env;
  env.state = make_state(c, false);
  auto got = cmd::get_user_settings(env);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->dump(), R"({"theme":"light","font_size":"medium"})");
  auto saved = cmd::save_user_settings(env, "dark", "large");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, nullptr);
}

}  // namespace
}  // namespace lumra
