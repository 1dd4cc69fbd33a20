// The table catalogue end to end through the scripted server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/katalog.hpp"
#include "support/admin_fixture.hpp"
#include "support/odbc_env.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::json;
using test::AdminFixture;
using test::script;
namespace tds = test::tds;
using Texts = std::vector<std::string>;

const std::string kTables =
    "SELECT name FROM sys.tables WHERE schema_id = SCHEMA_ID('dbo') AND name NOT LIKE 'Tabx[_]Lumra[_]%' ORDER BY name";
const std::string kDeny = "SELECT TableName FROM dbo.Tabx_Lumra_Deny WHERE LoginName = '*'";

TEST(KatalogTds, MarkedByTheGlobalPatterns) {
  ASSERT_EQ(kKatalogSql, kTables);
  ASSERT_EQ(kGlobalDenySql, kDeny);
  AdminFixture f(script({tds::rule(kTables, {tds::rows({"name"}, {{"TabCisZam"}, {"TabKmen"}, {"tabmzdy"}, {"TabxXLumra_A"}})}),
                         tds::rule(kDeny, {tds::rows({"TableName"}, {{"TabMz*"}, {"TabCisZam"}})})}));
  auto answer = cmd::settings_list_tables(f.env, f.conn);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"([{"name":"TabCisZam","zakazano":true},{"name":"TabKmen","zakazano":false},)"
                            R"({"name":"tabmzdy","zakazano":true},{"name":"TabxXLumra_A","zakazano":false}])");
  EXPECT_EQ(f.server.batches(), (Texts{kTables, kDeny}));
  f.expect_admin_logins(2);
}

TEST(KatalogTds, DenyListFailureIsSwallowed) {
  AdminFixture f(script({tds::rule(kTables, {tds::rows({"name"}, {{"TabA"}})}),
                         tds::rule(kDeny, {tds::error(208, 1, 16, "Invalid object name 'dbo.Tabx_Lumra_Deny'.")})}));
  auto answer = cmd::settings_list_tables(f.env, f.conn);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"([{"name":"TabA","zakazano":false}])");
}

TEST(KatalogTds, EmptySchemaAndCatalogueFailure) {
  {
    AdminFixture f(script({tds::rule(kTables, {tds::rows({"name"}, {})}), tds::rule(kDeny, {tds::rows({"t"}, {{"*"}})})}));
    auto answer = cmd::settings_list_tables(f.env, f.conn);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), "[]");
  }
  {
    AdminFixture f(script({tds::rule(kTables, {tds::error(229, 5, 14, "The SELECT permission was denied on sys.tables.")})}));
    auto answer = cmd::settings_list_tables(f.env, f.conn);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("SQL: ", 0), 0u) << answer.error();
    EXPECT_EQ(f.server.batches(), Texts{kTables});
  }
}

}  // namespace
}  // namespace lumra
