// The ODBC test environment without the SQL Server driver: tests of the
// driver choice's fallback need a process where none of the SQL Server names
// is installed.
#include "support/odbc_client.hpp"
#include "support/odbc_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sql_server = false);

namespace {

TEST(OdbcEnvironmentWithoutSqlServer, OnlySqliteIsRegistered) {
  EXPECT_THAT(lumra::test::odbc_driver_names(), ::testing::ElementsAre("SQLite3"));

  // The fallback name is not installed either: unixODBC says so at connect.
  lumra::test::OdbcClient client;
  auto d = client.connect("Driver={SQL Server};Server=127.0.0.1,1;Database=x;Uid=a;Pwd=b;");
  EXPECT_EQ(d.state, "01000");
  EXPECT_THAT(d.message, ::testing::HasSubstr("Can't open lib 'SQL Server' : file not found"));
}

}  // namespace
