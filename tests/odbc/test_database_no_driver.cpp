// A machine without any SQL Server driver: the choice falls back to "SQL
// Server", and connecting fails with the driver manager's own text followed by
// a plain sentence saying what is missing and where it comes from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/database.hpp"
#include "core/db_prava.hpp"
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

}  // namespace
}  // namespace lumra
