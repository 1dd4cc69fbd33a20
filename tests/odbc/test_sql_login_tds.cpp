// The SQL credential choice against the scripted server, through the real
// FreeTDS driver: the probes, the fallback to the older shared login and its
// log notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config.hpp"
#include "core/db_prava.hpp"
#include "base/log.hpp"
#include "core/sql_login.hpp"
#include "platform/paths.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
using ::testing::HasSubstr;

class SqlLoginTds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The log goes to a folder of this test process.
    data_ = new std::filesystem::path(test::make_test_folder("appdata"));
    ::setenv("LOCALAPPDATA", data_->c_str(), 1);
    init_log(true, platform::lumra_data_folder());
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  static std::string log_text() {
    std::ifstream in(*data_ / "Lumra" / "lumra.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::filesystem::path* data_;
};
std::filesystem::path* SqlLoginTds::data_ = nullptr;

Config token_config(const std::string& token, const std::string& server) {
  Config c;
  c.token = token;
  c.server = server;
  c.database = "DB1";
  SqlCredentials derived = derive_sql_login(token);
  c.sql_user = derived.login;
  c.sql_password = derived.password;
  c.auth = "sql";
  return c;
}

std::vector<std::string> login_users(const ScriptedServer& server) {
  std::vector<std::string> users;
  for (const auto& l : server.logins()) users.push_back(l["user"].get<std::string>() + (l["refused"].get<bool>() ? " refused" : ""));
  return users;
}

// The only test of this file that uses the run's own store.
TEST_F(SqlLoginTds, FallbackToTheOlderLoginForTheRestOfTheRun) {
  const std::string token = "token-of-an-old-installation";
  const Config config = token_config(token, "");
  ScriptedServer server({{"accept_logins", {{"lumra", legacy_sql_password(token)}}},
                         {"default", {test::tds::int_column({1}, "a")}}});
  Config c = config;
  c.server = server.address();

  ::testing::internal::CaptureStdout();
  auto first = run_query(c, "SELECT 1 AS a");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.error) << *first.error;
  EXPECT_EQ(first.result, "a\n1\n");
  EXPECT_EQ(login_users(server),
            (std::vector<std::string>{config.sql_user + " refused", "lumra", "lumra"}));
  EXPECT_EQ(server.batches(), (std::vector<std::string>{"SELECT 1", "SELECT 1 AS a"}));
  EXPECT_EQ(server.logins()[2]["password"], legacy_sql_password(token));

  // The notice is in the log, not on standard output.
  EXPECT_THAT(log_text(), HasSubstr("Z " + std::string(kLegacyLoginNotice) + "\n"));
  EXPECT_EQ(out.find("SQL login"), std::string::npos);

  // Later connections use the older login without probing, in any database.
  server.clear_records();
  Config other = c;
  other.database = "DB2";
  auto second = run_query(other, "SELECT 1 AS a");
  ASSERT_FALSE(second.error) << *second.error;
  EXPECT_EQ(login_users(server), (std::vector<std::string>{"lumra"}));
  EXPECT_EQ(process_sql_credentials().get()->login, "lumra");
}

TEST_F(SqlLoginTds, RealProbeDecisions) {
  const std::string token = "token-probe";
  const SqlCredentials derived = derive_sql_login(token);
  struct Case {
    const char* name;
    json script;
    std::vector<std::string> logins;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"derived accepted", json{{"accept_logins", {{derived.login, derived.password}}}}, {derived.login}, true},
      {"both refused", json{{"refuse_logins", {derived.login, "lumra"}}},
       {derived.login + " refused", "lumra refused"}, true},
      // SQL Server follows 4060 with 18456, so a database the login cannot
      // open counts as a login failure too.
      {"database not there", json{{"databases", {"Jina"}}}, {derived.login + " refused", "lumra refused"}, true},
      // A probe that logs in but cannot run its query decides nothing.
      {"query refused", json{{"rules", {{{"sql", "SELECT 1"}, {"replies", {{{"error", {{"number", 229}, {"message", "denied"}}}}}}}}}},
       {derived.login}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json script = c.script;
    if (!script.contains("rules")) script["default"] = {{{"columns", {"x"}}, {"rows", {{"1"}}}}};
    ScriptedServer server(script);
    SqlCredentialStore store;
    Config config = token_config(token, server.address());
    SqlCredentials answer = resolve_sql_credentials(config, store, probe_sql_login);
    EXPECT_EQ(answer.login, derived.login);
    EXPECT_EQ(answer.password, derived.password);
    EXPECT_EQ(login_users(server), c.logins);
    EXPECT_EQ(store.get().has_value(), c.stored);
  }
}

TEST_F(SqlLoginTds, UnreachableServerDecidesNothing) {
  SqlCredentialStore store;
  Config config = token_config("token-x", test::unreachable_server_address());
  EXPECT_EQ(resolve_sql_credentials(config, store, probe_sql_login).login, config.sql_user);
  EXPECT_FALSE(store.get());

  // The next connection probes again, and decides.
  ScriptedServer server({{"refuse_logins", {config.sql_user}}, {"default", {{{"columns", {"x"}}, {"rows", {{"1"}}}}}}});
  config.server = server.address();
  EXPECT_EQ(resolve_sql_credentials(config, store, probe_sql_login).login, "lumra");
  ASSERT_TRUE(store.get());
  EXPECT_EQ(store.get()->password, legacy_sql_password("token-x"));
}

}  // namespace
}  // namespace lumra
