// Schema bookkeeping texts and the required version of the embedded migrations.
#include <gtest/gtest.h>

#include "admin/schema_update.hpp"

namespace lumra {
namespace {

TEST(SchemaBookkeeping, RecordStatementQuotesTheAuthor) {
  EXPECT_EQ(migration_record_statement(16, "O'Brien"),
            "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Schema WHERE Version = 16) INSERT INTO "
            "dbo.Tabx_Lumra_Schema (Version, AppliedBy) VALUES (16, N'O''Brien')");
  EXPECT_EQ(migration_record_statement(-3, "''"),
            "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Schema WHERE Version = -3) INSERT INTO "
            "dbo.Tabx_Lumra_Schema (Version, AppliedBy) VALUES (-3, N'''''')");
  // Text outside any code page survives as N'…'.
  EXPECT_EQ(migration_record_statement(1, "Dvořák ✓"),
            "IF NOT EXISTS (SELECT 1 FROM dbo.Tabx_Lumra_Schema WHERE Version = 1) INSERT INTO "
            "dbo.Tabx_Lumra_Schema (Version, AppliedBy) VALUES (1, N'Dvořák ✓')");
}

// Written out here: the scripted-server tests match on the module's constants.
TEST(SchemaBookkeeping, VersionAndRightsQueries) {
  EXPECT_EQ(kSchemaVersionSql, "SELECT CAST(ISNULL(MAX(Version), 0) AS nvarchar(20)) FROM dbo.Tabx_Lumra_Schema");
  EXPECT_EQ(kSchemaRightsSql,
            "SELECT CAST(CASE WHEN IS_SRVROLEMEMBER('sysadmin') = 1 OR IS_MEMBER('db_owner') = 1 OR "
            "IS_MEMBER('db_ddladmin') = 1 THEN 1 ELSE 0 END AS nvarchar(1))");
}

TEST(SchemaBookkeeping, RequiredVersionIsTheLastEmbeddedBlock) {
  EXPECT_EQ(required_schema_version(), 17);
  auto blocks = embedded_migrations();
  ASSERT_EQ(blocks.size(), 17u);
  EXPECT_EQ(blocks.front().version, 1);
  CommandEnv env;
  auto answer = cmd::setup_required_schema(env);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), "17");
}

TEST(SchemaBookkeeping, StateJsonKeysInOrder) {
  EXPECT_EQ((SchemaState{3, 16, true}).to_json_value().dump(), R"({"current":3,"required":16,"can_update":true})");
  EXPECT_EQ((SchemaState{0, 16, false}).to_json_value().dump(), R"({"current":0,"required":16,"can_update":false})");
}

}  // namespace
}  // namespace lumra
