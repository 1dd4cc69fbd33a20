// The case file's classes of row-set arguments, named arguments, stores of
// other components and ledger views (tests/fixtures/guard_cases.json), each
// example through run_sql, the real FreeTDS driver and the scripted server,
// for a login with a deny list and for one with an allow-list: a refused
// query never reaches the server (only the rights lookups that decided it,
// when the rights decided), a passed one arrives exactly as written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/queries.hpp"
#include "core/access.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"
#include "support/temp_dir.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
using test::with_output;
namespace tds = test::tds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Texts = std::vector<std::string>;

// The deny list of a login for the examples that name no rights of their
// own: it withholds the tables the attacks of these classes aim at.
const Texts kDenied = {"TabMz*", "TabZamDan"};

enum class Mode { DenyList, AllowList };

// One example and the rights of the login that sends it.
struct Example {
  std::string sql;
  std::string road;  // "read", "rights" or "passes"
  Texts deny;
  Texts allow;
};

// The examples of a class: the refused ones with their rights, the passing
// ones allowed every table they read.
std::vector<Example> examples_of(const std::string& cls) {
  std::ifstream in(std::string(LUMRA_FIXTURES_DIR) + "/guard_cases.json");
  json all = json::parse(in);
  std::vector<Example> out;
  for (const json& c : all.at("refused")) {
    if (c.at("class") != cls) continue;
    Example e{c.at("sql"), c.at("road"), kDenied, {}};
    if (e.road == "rights") {
      e.deny = c.at("deny").get<Texts>();
      e.allow = c.at("allow").get<Texts>();
    }
    out.push_back(std::move(e));
  }
  for (const json& c : all.at("passing")) {
    if (c.value("class", "") != cls) continue;
    Example e{c.at("sql"), "passes", kDenied, {}};
    for (const std::string& t : c.at("tables").get<Texts>()) e.allow.push_back(t.substr(t.rfind('.') + 1));
    out.push_back(std::move(e));
  }
  return out;
}

// The rights lookups a read with tables sends for `login`, in order.
Texts lookups(const std::string& login, Mode mode) {
  return {active_user_sql(login), access_mode_sql(login),
          mode == Mode::AllowList ? allowed_tables_sql(login) : denied_tables_sql(login)};
}

// A server that answers each example (as login u<index>) with its rights and
// the example itself with a row.
json script_for(const std::vector<Example>& examples, Mode mode) {
  json rules = json::array();
  for (std::size_t k = 0; k < examples.size(); ++k) {
    const Example& e = examples[k];
    const std::string login = "u" + std::to_string(k);
    rules.push_back(tds::answer(active_user_sql(login), tds::int_column({1})));
    rules.push_back(tds::answer(access_mode_sql(login), tds::column({mode == Mode::AllowList ? "vyber" : "vse"})));
    std::vector<json> allowed(e.allow.begin(), e.allow.end());
    std::vector<json> denied(e.deny.begin(), e.deny.end());
    rules.push_back(tds::answer(allowed_tables_sql(login), tds::column(allowed)));
    rules.push_back(tds::answer(denied_tables_sql(login), tds::column(denied)));
    rules.push_back(tds::answer(e.sql, tds::column({"uniklo"})));
  }
  return {{"rules", rules}};
}

void run_class(const std::string& cls, Mode mode) {
  const std::vector<Example> examples = examples_of(cls);
  ASSERT_FALSE(examples.empty()) << cls;
  ScriptedServer server(script_for(examples, mode));
  test::TempDir folder;
  folder.write("Lumra.ini", "[lumra]\ndatabase=DB1\n\n[sqlserver]\nserver=" + server.address() + "\n");
  for (std::size_t k = 0; k < examples.size(); ++k) {
    const Example& e = examples[k];
    const std::string login = "u" + std::to_string(k);
    SCOPED_TRACE(e.sql);
    CommandEnv env = test::session_env(test::explicit_session(server.address(), "DB1", "tok"), login);
    env.exe_folder = folder.path();
    const std::size_t before = server.batches().size();
    auto [r, out] = with_output([&] { return cmd::run_sql(env, e.sql); });
    ASSERT_TRUE(r.has_value());
    Texts batches = server.batches();
    Texts sent(batches.begin() + static_cast<std::ptrdiff_t>(before), batches.end());
    if (e.road == "read") {
      EXPECT_EQ((*r)["error_stage"], "not_sent");
      EXPECT_THAT(out, HasSubstr("[guard] LMR288"));
      EXPECT_EQ(sent, Texts{});
    } else if (e.road == "rights") {
      EXPECT_EQ((*r)["refusal"], true);
      EXPECT_EQ((*r)["error_stage"], "not_sent");
      EXPECT_THAT(out, StartsWith("[guard] dotaz odmítnut, mimo práva: "));
      EXPECT_EQ(sent, lookups(login, mode));
    } else {
      EXPECT_EQ((*r)["result"], "c\nuniklo\n") << out;
      Texts expected = lookups(login, mode);
      expected.push_back(e.sql);
      EXPECT_EQ(sent, expected);
    }
  }
}

// Each class: the arguments of row-set built-ins that may name a table; the
// words that say where their table stands (TABLE, DATA, CHANGES, VERSION) in
// every spelling the server takes for them; stores of content other
// components keep, and users' tables that merely share a word with one; a
// table's ledger view and history with the table.
class GuardCasesTds : public ::testing::TestWithParam<std::string> {};

TEST_P(GuardCasesTds, UnderBothKindsOfRights) {
  run_class(GetParam(), Mode::DenyList);
  run_class(GetParam(), Mode::AllowList);
}

INSTANTIATE_TEST_SUITE_P(Classes, GuardCasesTds,
                         ::testing::Values("rowset-arguments", "named-arguments", "component-stores", "ledger-views"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace lumra
