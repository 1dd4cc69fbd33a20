#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "entry/commands.hpp"
#include "support/temp_dir.hpp"
#include "test_window_fake.hpp"

namespace lumra {
namespace {

using nlohmann::json;

struct Outcome {
  bool handled = false;
  bool answered = false;
  shell::Answer answer;
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    Config config;
    config.token = "tok";
    config.database = "Db1";
    env.state = make_state(config, false);
    env.exe_folder = dir.path();
    setenv("LOCALAPPDATA", (dir.path() / "appdata").c_str(), 1);
  }
  ~Dispatch() override { unsetenv("LOCALAPPDATA"); }

  Outcome call(const std::string& command, const std::string& args_json = "{}") {
    Outcome out;
    auto sink = std::make_shared<Outcome>();
    shell::Request request{command, json::parse(args_json), window,
                           shell::Responder([sink](shell::Answer a) {
                             sink->answered = true;
                             sink->answer = std::move(a);
                           })};
    out.handled = command_dispatcher(std::move(request), env);
    out.answered = sink->answered;
    out.answer = sink->answer;
    return out;
  }

  std::string error_of(const std::string& command, const std::string& args_json) {
    Outcome o = call(command, args_json);
    EXPECT_TRUE(o.handled && o.answered) << command;
    if (o.answer) return "answered " + o.answer->dump();
    return o.answer.error();
  }

  test::TempDir dir;
  CommandEnv env;
  std::shared_ptr<test::FakeWindow> window = std::make_shared<test::FakeWindow>();
};

TEST_F(Dispatch, KnowsExactlyTheFortyEightNamesEighteenOfThemSynchronous) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 48u);
  std::set<std::string_view> names;
  int main_count = 0;
  for (const auto& c : table) {
    names.insert(c.name);
    main_count += c.mode == CommandMode::main;
  }
  EXPECT_EQ(names.size(), 48u);
  EXPECT_EQ(main_count, 18);
  EXPECT_EQ(std::string(table[0].name), "run_sql");
  EXPECT_EQ(std::string(table[47].name), "settings_list_audit");
}

TEST_F(Dispatch, UnknownNamesAreNotHandledNorAnswered) {
  for (const char* name : {"Get_token", "get_token ", "", "plugin:window|close", "GET_TOKEN"}) {
    Outcome o = call(name);
    EXPECT_FALSE(o.handled) << name;
    EXPECT_FALSE(o.answered) << name;
  }
}

TEST_F(Dispatch, ArgumentRefusalsNameTheCommandAndTheKey) {
  struct Case {
    const char* command;
    std::string args;
    const char* error;
  };
  const char* conn = R"({"dbUser":"sa","dbPass":"x","winAuth":false,"database":"d"})";
  std::string with_conn = std::string(R"({"conn":)") + conn;
  const Case cases[] = {
      {"okno_prihlaseni", "{}", "command okno_prihlaseni missing required key on"},
      {"okno_prihlaseni", R"({"on":"true"})",
       "invalid args `on` for command `okno_prihlaseni`: invalid type: string \"true\", expected a boolean"},
      {"set_window_on_top", R"({"on":1})",
       "invalid args `on` for command `set_window_on_top`: invalid type: integer `1`, expected a boolean"},
      {"setup_save_settings", "{}", "command setup_save_settings missing required key token"},
      {"setup_save_settings", R"({"token":"t"})", "command setup_save_settings missing required key auth"},
      {"setup_save_settings", R"({"token":"t","auth":"sql","database":5})",
       "invalid args `database` for command `setup_save_settings`: invalid type: integer `5`, expected a string"},
      {"run_sql", "{}", "command run_sql missing required key query"},
      {"run_action_sql", R"({"query":null})",
       "invalid args `query` for command `run_action_sql`: invalid type: null, expected a string"},
      {"session_login", "{}", "command session_login missing required key conn"},
      {"settings_is_sysadmin", R"({"conn":null})",
       "invalid args `conn` for command `settings_is_sysadmin`: invalid type: null, expected struct Pripojeni"},
      {"pamet_podpis", R"({"conn":["a","b",true]})",
       "invalid args `conn` for command `pamet_podpis`: invalid length 3, expected struct Pripojeni with 4 elements"},
      {"settings_delete_profile", with_conn + R"(,"id":2147483648})",
       "invalid args `id` for command `settings_delete_profile`: invalid value: integer `2147483648`, expected i32"},
      {"settings_delete_profile", with_conn + R"(,"id":5.0})",
       "invalid args `id` for command `settings_delete_profile`: invalid type: floating point `5.0`, expected i32"},
      {"settings_get_profile_tables", with_conn + R"(,"id":-2147483649})",
       "invalid args `id` for command `settings_get_profile_tables`: invalid value: integer `-2147483649`, expected i32"},
      {"settings_delete_profile", R"({"id":1})", "command settings_delete_profile missing required key conn"},
      {"settings_save_users", with_conn + R"(,"users":[["a",true],null]})",
       "invalid args `users` for command `settings_save_users`: invalid type: null, expected struct UserState"},
      {"settings_save_access", with_conn + R"(,"login":"a","mode":"m","profiles":[1,"2"]})",
       "invalid args `profiles` for command `settings_save_access`: invalid type: string \"2\", expected i32"},
      {"settings_save_profile", with_conn + R"(,"id":1,"nazev":"n","typ":"t","tables":"T"})",
       "invalid args `tables` for command `settings_save_profile`: invalid type: string \"T\", expected a sequence"},
      {"setup_list_databases", R"({"dbUser":"sa","dbPass":"x"})",
       "command setup_list_databases missing required key winAuth"},
      {"setup_list_users", R"({"dbUser":"sa","dbPass":"x","winAuth":true})",
       "command setup_list_users missing required key database"},
      {"setup_install_db",
       R"({"token":"t","dbUser":"sa","dbPass":"x","winAuth":false,"runtimeAuth":"sql","database":"d","modules":["a"]})",
       "command setup_install_db missing required key users"},
      {"save_user_settings", R"({"theme":"dark","font_size":"big"})",
       "command save_user_settings missing required key fontSize"},
      {"run_exe_update", R"({"url":"u","signature":"s","conn":"x"})",
       "invalid args `conn` for command `run_exe_update`: invalid type: string \"x\", expected struct Pripojeni"},
      {"open_external", R"({"url":["x"]})",
       "invalid args `url` for command `open_external`: invalid type: sequence, expected a string"},
      {"session_switch_database", "{}", "command session_switch_database missing required key database"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args;
  EXPECT_TRUE(window->calls.empty()) << "refused window commands must not touch the window";
}

TEST_F(Dispatch, ArgumentsThatPassReachTheBody) {
  // Whatever a body answers, it is not an argument refusal.
  auto reached = [&](const std::string& command, const std::string& args) {
    Outcome o = call(command, args);
    EXPECT_TRUE(o.handled && o.answered) << command;
    if (!o.answer) {
      EXPECT_FALSE(o.answer.error().starts_with("invalid args")) << command << " " << o.answer.error();
      EXPECT_FALSE(o.answer.error().starts_with("command ")) << command << " " << o.answer.error();
    }
  };
  reached("run_exe_update", R"({"url":"u","signature":"s"})");
  reached("run_exe_update", R"({"url":"u","signature":"s","conn":null})");
  reached("settings_delete_profile", R"({"conn":["a","b",true,"d"],"id":-2147483648})");
  reached("setup_save_settings", R"({"token":"t","auth":"sql","database":null,"prihlaseni":null})");
  Outcome q = call("run_sql", R"({"query":"SELECT 1"})");
  ASSERT_TRUE(q.answer);
  EXPECT_TRUE(q.answer->contains("error_stage"));
}

TEST_F(Dispatch, StateReadersCopyTheCurrentValues) {
  env.state->with([](AppState& s) {
    s.user_login = "jan";
    s.context_text = "UNAUTHORIZED";
  });
  EXPECT_EQ(call("get_token").answer.value(), "tok");
  EXPECT_EQ(call("get_db_id").answer.value(), "Db1");
  EXPECT_EQ(call("get_login").answer.value(), "jan");
  EXPECT_EQ(call("get_context").answer.value(), "UNAUTHORIZED");
  EXPECT_EQ(call("get_agent_version").answer.value(), "1.1.32");
  EXPECT_EQ(call("setup_agent_version", R"({"ignored":1})").answer.value(), "1.1.32");
}

TEST_F(Dispatch, SetupReadersFollowTheSettingsFiles) {
  EXPECT_EQ(call("setup_server_info").answer.value().dump(), R"(["",""])");
  EXPECT_EQ(call("setup_tramor_auth_mode").answer.value(), false);
  EXPECT_EQ(call("setup_read_token").answer.value(), "");
  EXPECT_EQ(call("setup_read_database").answer.value(), "");

  struct ModeCase {
    const char* value;
    bool sql;
  };
  for (auto [value, expected] : {ModeCase{"  2  ", true}, ModeCase{"02", false}, ModeCase{"2x", false},
                                 ModeCase{"1", false}}) {
    dir.write("Tramor.INI", std::string("[sqlserver]\nserver=srv\nsystemdb=sys\nloginmode=") + value + "\n");
    EXPECT_EQ(call("setup_tramor_auth_mode").answer.value(), expected) << value;
  }
  EXPECT_EQ(call("setup_server_info").answer.value().dump(), R"(["srv","sys"])");

  Outcome saved = call("setup_save_settings", R"({"token":"T1","auth":"sql","database":null})");
  ASSERT_TRUE(saved.answer) << saved.answer.error();
  EXPECT_TRUE(saved.answer->is_null());
  EXPECT_EQ(call("setup_read_token").answer.value(), "T1");
  call("setup_save_settings", R"({"token":"T1","auth":"sql","database":"Db9","prihlaseni":"windows"})");
  EXPECT_EQ(call("setup_read_database").answer.value(), "Db9");
  EXPECT_EQ(call("setup_read_prihlaseni").answer.value(), "windows");

  Outcome refused = call("setup_save_settings", R"({"token":"a;b","auth":"sql"})");
  ASSERT_FALSE(refused.answer);
  EXPECT_TRUE(refused.answer.error().starts_with("Zápis Lumra.ini")) << refused.answer.error();
}

TEST_F(Dispatch, LoginSizePausesSavingAndComesBack) {
  Outcome on = call("okno_prihlaseni", R"({"on":true})");
  ASSERT_TRUE(on.answer);
  EXPECT_TRUE(on.answer->is_null());
  EXPECT_EQ(window->calls, (std::vector<std::string>{"size 480x640", "center"}));
  window->calls.clear();
  call("okno_prihlaseni", R"({"on":false})");
  EXPECT_EQ(window->calls, (std::vector<std::string>{"size 630x780", "center"}));

  window->calls.clear();
  call("set_window_on_top", R"({"on":true})");
  EXPECT_TRUE(window->on_top);
}

TEST_F(Dispatch, TasksRunOnTheRuntimeAndAnswerOnce) {
  // Without a runtime tasks run inline: every request is answered exactly once.
  for (const auto& c : command_table()) {
    if (c.mode == CommandMode::main) continue;
    Outcome o = call(std::string(c.name), "{}");
    EXPECT_TRUE(o.handled && o.answered) << c.name;
  }
}

}  // namespace
}  // namespace lumra
