// The program's connection road on the machine as its set-up leaves it: the
// system's own ODBC driver registration (/etc/odbcinst.ini, where Debian's
// tdsodbc registers FreeTDS as "FreeTDS") and the system's freetds.conf
// ("tds version = auto"), not the private registration the other suites make.
// Nothing here points ODBCSYSINI, ODBCINSTINI or FREETDSCONF anywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "core/odbc.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Variables a test environment may carry over from the shell that started it;
// the machine as users have it has none of them.
const bool kSystemEnvironment = [] {
  for (const char* name : {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "FREETDSCONF", "FREETDS", "TDSVER", "TDSDUMP",
                           "TDSDUMPCONFIG", "TDSHOST", "TDSPORT", "TDSQUERY", "DSQUERY", "SYBASE"}) {
    unsetenv(name);
  }
  return true;
}();

Config session_to(const std::string& server) {
  Config c;
  c.server = server;
  c.database = "DB1";
  c.sql_user = "u1";
  c.sql_password = "heslo";
  c.explicit_credentials = true;
  return c;
}

std::string login_version(const test::ScriptedServer& server) {
  auto logins = server.records("login");
  return logins.empty() ? std::string() : logins.back().value("tds_version", "");
}

TEST(SystemDriver, TheSystemRegistrationOfFreeTdsIsChosen) {
  const auto& driver = sql_server_driver();
  EXPECT_TRUE(driver.found) << "no SQL Server driver registered on this machine";
  EXPECT_TRUE(driver.freetds);
  // Debian's tdsodbc registers "FreeTDS" with Driver=libtdsodbc.so; the
  // listing carries the library, which is what marks FreeTDS under any name.
  bool listed = false;
  for (const auto& listing : odbc::installed_drivers()) {
    if (listing.name != driver.name) continue;
    listed = true;
    EXPECT_THAT(listing.library, HasSubstr("libtdsodbc"));
  }
  EXPECT_TRUE(listed) << driver.name;
  Config c = session_to("srv");
  auto cs = session_connection_string(c);
  ASSERT_TRUE(cs) << cs.error();
  EXPECT_THAT(*cs, StartsWith("Driver={" + driver.name + "};Server=srv;"));
  EXPECT_THAT(*cs, HasSubstr(";TDS_Version=7.4;ClientCharset=UTF-8;"));
}

TEST(SystemDriver, ReachesTheScriptedServerThroughEveryRoad) {
  test::ScriptedServer server({{"rules", {test::tds::rule("SELECT N'ž' AS a", {test::tds::rows({"a"}, {{"ž"}})})}}});
  Config c = session_to(server.address());

  auto cs = session_connection_string(c);
  ASSERT_TRUE(cs) << cs.error();
  auto rows = query_rows(*cs, "SELECT N'ž' AS a");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, std::vector<std::string>{"ž"});
  // The protocol is the one the connection string names, not freetds.conf's "auto".
  EXPECT_EQ(login_version(server), "0x74000004");

  auto answer = run_query(c, "SELECT N'ž' AS a");
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(answer.result, "a\nž\n");
}

TEST(SystemDriver, ASilentServerFailsTheLoginWithinSixteenSeconds) {
  test::SilentListener silent;
  Config c = session_to(silent.address());
  auto cs = session_connection_string(c);
  ASSERT_TRUE(cs) << cs.error();
  const auto start = std::chrono::steady_clock::now();
  auto rows = query_rows(*cs, "SELECT 1");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error(), StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: HYT00"));
  EXPECT_LT(elapsed, std::chrono::seconds(16));
  EXPECT_GE(elapsed, std::chrono::seconds(14));
}

// What a user's or the system's FreeTDS settings say of the protocol and the
// character set does not decide them: a freetds.conf or ~/.freetds.conf naming
// TDS 5.0 (Sybase's, which SQL Server does not speak) and another character
// set for every server still logs in with 7.4.
TEST(SystemDriver, FreeTdsSettingsNamingAnotherProtocolDecideNothing) {
  test::ScriptedServer server({{"default", {test::tds::rows({"a"}, {{"1"}})}}});
  test::TempDir folder;
  const std::string conf = "[global]\n\ttds version = 5.0\n\tclient charset = ISO-8859-2\n";
  folder.write("freetds.conf", conf);
  folder.write(".freetds.conf", conf);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  auto cs = session_connection_string(session_to(server.address()));
  ASSERT_TRUE(cs) << cs.error();
  struct Case {
    const char* variable;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"FREETDSCONF", (folder.path() / "freetds.conf").string()},
      {"HOME", folder.path().string()},  // ~/.freetds.conf
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    setenv(c.variable, c.value.c_str(), 1);
    server.clear_records();
    auto rows = query_rows(*cs, "SELECT 1 AS a");
    if (std::string(c.variable) == "HOME") {
      setenv("HOME", home.c_str(), 1);
    } else {
      unsetenv(c.variable);
    }
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(login_version(server), "0x74000004");
  }
}

}  // namespace
}  // namespace lumra
