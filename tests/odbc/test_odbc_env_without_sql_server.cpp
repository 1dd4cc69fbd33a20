// The ODBC test environment without the SQL Server driver: tests of the
// driver choice's fallback need a process where none of the SQL Server names
// is installed.
#include "core/text.hpp"
#include "support/odbc_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sql_server = false);

namespace {

TEST(OdbcEnvironmentWithoutSqlServer, OnlySqliteIsRegistered) {
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0);

  std::vector<std::string> names;
  SQLWCHAR desc[256];
  SQLWCHAR attrs[1024];
  SQLSMALLINT desc_len = 0;
  SQLSMALLINT attrs_len = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDriversW(env, direction, desc, 256, &desc_len, attrs, 1024, &attrs_len))) {
    names.push_back(lumra::utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(desc), desc_len)));
    direction = SQL_FETCH_NEXT;
  }
  EXPECT_THAT(names, ::testing::ElementsAre("SQLite3"));

  // The fallback name is not installed either: unixODBC says so at connect.
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
  std::u16string cs = u"Driver={SQL Server};Server=127.0.0.1,1;Database=x;Uid=a;Pwd=b;";
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(cs.data()),
                                   static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
  EXPECT_FALSE(SQL_SUCCEEDED(rc));
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR msg[512] = {};
  SQLSMALLINT len = 0;
  SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, msg, 512, &len);
  EXPECT_EQ(lumra::utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(state), 5)), "01000");
  EXPECT_THAT(lumra::utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(msg), len)),
              ::testing::HasSubstr("Can't open lib 'SQL Server' : file not found"));
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
