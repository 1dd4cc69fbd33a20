// A machine without any SQL Server driver: the choice falls back to "SQL
// Server", and connecting fails with the driver manager's own text followed by
// a plain sentence saying what is missing and where it comes from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin/setup.hpp"
#include "core/database.hpp"
#include "core/db_prava.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sql_server = false);

namespace lumra {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(NoSqlServerDriver, FallsBackToSqlServerAndFailsAtConnect) {
  EXPECT_EQ(odbc_driver(), "SQL Server");
  Config c;
  c.server = "srv";
  c.database = "DB1";
  c.sql_user = "u1";
  c.sql_password = "heslo";
  c.explicit_credentials = true;
  auto cs = session_connection_string(c);
  ASSERT_TRUE(cs);
  EXPECT_THAT(*cs, StartsWith("Driver={SQL Server};Server=srv;Database=DB1;"));

  auto rows = query_rows(*cs, "SELECT 1");
  ASSERT_FALSE(rows);
  // unixODBC's only record here is a 01000 "Can't open lib".
  EXPECT_THAT(rows.error(), StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: "));
  EXPECT_THAT(rows.error(), HasSubstr("Can't open lib 'SQL Server'"));
  EXPECT_THAT(rows.error(), HasSubstr(" [Driver={SQL Server};Server=srv;Database=DB1]"));
  EXPECT_THAT(rows.error(), HasSubstr("\n" + missing_driver_hint()));
  EXPECT_THAT(missing_driver_hint(), HasSubstr("není nainstalovaný žádný ovladač ODBC pro SQL Server"));
  EXPECT_THAT(missing_driver_hint(), HasSubstr("tdsodbc"));

  auto r = run_query(c, "SELECT 1");
  ASSERT_TRUE(r.error);
  EXPECT_THAT(*r.error, StartsWith("Připojení: ODBC emitted an error calling 'SQLDriverConnect':\nState: "));
  EXPECT_EQ(r.error->find("[Driver="), std::string::npos);
  EXPECT_THAT(*r.error, HasSubstr(missing_driver_hint()));
  EXPECT_EQ(r.error_stage, ErrorStage::NotSent);
  EXPECT_FALSE(r.refusal);
}

// The wizard's empty database list says that the driver is missing.
TEST(NoSqlServerDriver, WizardNoteNamesTheMissingDriver) {
  test::ExeFolder w(test::tramor_ini("srv,1433", ""));
  testing::internal::CaptureStdout();
  auto databases = cmd::setup_list_databases(w.env, "sa", "heslo", false);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(databases) << databases.error();
  EXPECT_EQ(databases->dump(), "[]");
  EXPECT_THAT(out, StartsWith("[setup] databáze na serveru nelze přečíst, průvodce dostane prázdný seznam: Připojení: "));
  EXPECT_THAT(out, HasSubstr(missing_driver_hint()));
}

}  // namespace
}  // namespace lumra
