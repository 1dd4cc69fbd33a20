// Schema state and migrations end to end: the session's Config, the real
// FreeTDS driver and the scripted TDS server running the embedded blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/schema_update.hpp"
#include "core/database.hpp"
#include "base/text.hpp"
#include "platform/user_name.hpp"
#include "support/admin_fixture.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT(.register_sqlite = false);

namespace lumra {
namespace {

using nlohmann::json;
using test::expected_migration_batches;
using test::ScriptedServer;
using test::session_env;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json one_value(const std::string& value) { return {{"columns", {""}}, {"rows", {{value}}}}; }
json rule(std::string_view sql, json replies) { return {{"sql", std::string(sql)}, {"replies", std::move(replies)}}; }
json version_rule(const std::string& version) { return rule(kSchemaVersionSql, {one_value(version)}); }

// An explicit session: its login goes into the connection string as typed.
Config session(const ScriptedServer& server) { return test::explicit_session(server.address(), "Firma", "tok"); }

std::vector<std::string> with_version_query(std::vector<std::string> rest) {
  rest.insert(rest.begin(), std::string(kSchemaVersionSql));
  return rest;
}

const Migrace& block(std::int32_t version) {
  static const std::vector<Migrace> blocks = embedded_migrations();
  for (const Migrace& m : blocks)
    if (m.version == version) return m;
  throw std::logic_error("no block");
}

TEST(RunSchemaUpdate, RunsOnlyTheBlocksAboveTheRecordedVersion) {
  ScriptedServer server({{"rules", {version_rule("14")}}, {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "O'Brien");
  auto answer = cmd::run_schema_update(env);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "[15,16,17]");
  auto got = server.batches();
  auto expected = with_version_query(expected_migration_batches(14, "O'Brien"));
  ASSERT_EQ(got.size(), 1u + 2u + 1u + 8u + 1u + 1u + 1u);
  EXPECT_EQ(got, expected);
  EXPECT_THAT(got[3], HasSubstr("VALUES (15, N'O''Brien')"));
  // Sent batches end their lines in CR LF and are trimmed.
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_FALSE(got[i].ends_with("\r\n"));
    EXPECT_NE(got[i].front(), ' ');
    EXPECT_NE(got[i].front(), '\r');
    for (std::size_t p = got[i].find('\n'); p != std::string::npos; p = got[i].find('\n', p + 1))
      EXPECT_EQ(got[i][p - 1], '\r') << "batch " << i;
  }
  for (const json& login : server.logins()) {
    EXPECT_EQ(login["user"], "u1");
    EXPECT_EQ(login["database"], "Firma");
  }
}

TEST(RunSchemaUpdate, UpToDateDatabaseSendsOnlyTheVersionQuery) {
  ScriptedServer server({{"rules", {version_rule(" 17 ")}}, {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "novak");
  auto answer = cmd::run_schema_update(env);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "[]");
  EXPECT_EQ(server.batches(), std::vector<std::string>{std::string(kSchemaVersionSql)});
}

TEST(RunSchemaUpdate, MissingTableRunsEveryBlockWrittenByTheOsUser) {
  ScriptedServer server({{"rules", {rule(kSchemaVersionSql, {tds::failure(208, "Invalid object name "
                                                                              "'dbo.Tabx_Lumra_Schema'.")})}},
                         {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "");
  auto answer = cmd::run_schema_update(env);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]");
  EXPECT_EQ(server.batches(), with_version_query(expected_migration_batches(0, platform::user_name())));
}

TEST(RunSchemaUpdate, FailingBatchStopsWithTheBlocksNumberAndLeavesItUnrecorded) {
  const std::string failing = trim_ws(block(16).batches[2]);
  ScriptedServer server({{"rules", {version_rule("14"), rule(failing, {tds::failure(2760, "The specified schema "
                                                                                          "name \"dbo\" either does not "
                                                                                          "exist or you do not have "
                                                                                          "permission to use it.")})}},
                         {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "novak");
  auto answer = cmd::run_schema_update(env);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Migrace 16 neprošla: SQL: "));
  EXPECT_THAT(answer.error(), HasSubstr("Native error: 2760"));
  auto all = with_version_query(expected_migration_batches(14, "novak"));
  // version query, block 15 (2 batches + record), block 16's first three batches
  EXPECT_EQ(server.batches(), std::vector<std::string>(all.begin(), all.begin() + 1 + 3 + 3));
}

TEST(RunSchemaUpdate, FailingRecordStopsWithItsOwnMessage) {
  const std::string record = migration_record_statement(15, "novak");
  ScriptedServer server({{"rules", {version_rule("14"), rule(record, {tds::failure(229, "The INSERT permission was "
                                                                                       "denied on the object "
                                                                                       "'Tabx_Lumra_Schema'.", 14)})}},
                         {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "novak");
  auto answer = cmd::run_schema_update(env);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Migrace 15 proběhla, ale nešla zapsat: SQL: "));
  EXPECT_THAT(answer.error(), HasSubstr("Native error: 229"));
  EXPECT_EQ(server.batches().size(), 1u + 2u + 1u);
  EXPECT_EQ(server.batches().back(), record);
}

TEST(RunSchemaUpdate, ErrorOfALaterStatementInABatchIsAFailure) {
  const std::string first = trim_ws(block(15).batches[0]);
  ScriptedServer server({{"rules", {version_rule("14"), rule(first, {{{"done", true}}, tds::failure(50000, "late")})}},
                         {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "novak");
  auto answer = cmd::run_schema_update(env);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Migrace 15 neprošla: "));
  EXPECT_THAT(answer.error(), HasSubstr("late"));
  EXPECT_EQ(server.batches().size(), 2u);
}

TEST(SchemaCommands, ConnectionFailureIsTheAnswerAndNothingRuns) {
  ScriptedServer server({{"refuse_logins", {"u1"}}, {"default", {{{"done", true}}}}});
  auto env = session_env(session(server), "novak");
  auto state = cmd::get_schema_state(env);
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error(), StartsWith("Připojení: "));
  EXPECT_THAT(state.error(), HasSubstr("18456"));
  auto update = cmd::run_schema_update(env);
  ASSERT_FALSE(update);
  EXPECT_THAT(update.error(), StartsWith("Připojení: "));
  EXPECT_TRUE(server.batches().empty());
}

TEST(GetSchemaState, VersionAndRights) {
  struct Case {
    const char* name;
    json version_replies;
    json rights_replies;
    std::string answer;
  };
  const Case cases[] = {
      {"sysadmin", {one_value("7")}, {one_value("1")}, R"({"current":7,"required":17,"can_update":true})"},
      {"no rights", {one_value("17")}, {one_value("0")}, R"({"current":17,"required":17,"can_update":false})"},
      {"rights unreadable", {one_value("3")}, {tds::failure(297, "The user does not have permission.")},
       R"({"current":3,"required":17,"can_update":false})"},
      {"rights without row", {one_value("3")}, {{{"columns", {""}}, {"rows", json::array()}}},
       R"({"current":3,"required":17,"can_update":false})"},
      {"rights padded", {one_value("3")}, {one_value(" 1 ")}, R"({"current":3,"required":17,"can_update":true})"},
      {"version not a number", {one_value("x16")}, {one_value("1")}, R"({"current":0,"required":17,"can_update":true})"},
      {"no table", {tds::failure(208, "Invalid object name 'dbo.Tabx_Lumra_Schema'.")}, {one_value("1")},
       R"({"current":0,"required":17,"can_update":true})"},
  };
  ScriptedServer server;
  for (const Case& c : cases) {
    server.set_script({{"rules", {rule(kSchemaVersionSql, c.version_replies), rule(kSchemaRightsSql, c.rights_replies)}}});
    server.clear_records();
    auto env = session_env(session(server), "novak");
    auto answer = cmd::get_schema_state(env);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->dump(), c.answer) << c.name;
    EXPECT_EQ(server.batches(), (std::vector<std::string>{std::string(kSchemaVersionSql), std::string(kSchemaRightsSql)}))
        << c.name;
  }
}

TEST(ApplyMigrations, EqualNumbersBothRunAndAreRecordedWithTheGuard) {
  auto blocks = parse_migrations(
      "-- header\n-- MIGRACE 2\nSELECT 2\nGO\n-- MIGRACE 1\nSELECT 1\n-- MIGRACE 2\n  SELECT 'b'  \nGO\n"
      "-- MIGRACE 3\n-- only a comment\nGO\nSELECT 3\n");
  ScriptedServer server({{"default", {{{"done", true}}}}});
  auto cs = server.connection_string("u1", "heslo", "Firma");
  auto applied = apply_migration_blocks(cs, blocks, 1, "novak");
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied.value(), (std::vector<std::int32_t>{2, 2, 3}));
  EXPECT_EQ(server.batches(),
            (std::vector<std::string>{"SELECT 2", migration_record_statement(2, "novak"), "SELECT 'b'",
                                      migration_record_statement(2, "novak"), "SELECT 3",
                                      migration_record_statement(3, "novak")}));
}

}  // namespace
}  // namespace lumra
