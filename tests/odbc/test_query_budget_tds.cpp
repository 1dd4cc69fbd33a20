// Queries at once against the process's descriptors, through the runtime as
// the program builds it, the real FreeTDS driver and the scripted server.
// Every test here changes RLIMIT_NOFILE of its own process, which is why they
// live in an executable of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.hpp"
#include "core/odbc.hpp"
#include "entry/commands.hpp"
#include "platform/descriptors.hpp"
#include "support/command_fixture.hpp"
#include "support/odbc_env.hpp"
#include "support/tds_server.hpp"

LUMRA_ODBC_TEST_ENVIRONMENT();

namespace lumra {
namespace {

using nlohmann::json;
using test::ScriptedServer;
namespace tds = test::tds;
using namespace std::chrono_literals;

rlimit descriptor_limit() {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

void set_descriptor_limit(rlim_t soft, rlim_t hard) {
  rlimit limit{soft, hard};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0) << soft << "/" << hard;
}

std::future<shell::Answer> call(const CommandEnv& env, const char* name, json args) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto answer = promise->get_future();
  shell::Request r{name, std::move(args), nullptr,
                   shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
  EXPECT_TRUE(command_dispatcher(std::move(r), env)) << name;
  return answer;
}

// The soft limit goes up to the hard one when the runtime starts: the common
// soft limit of 1,024 would run out near 500 waiting queries.
TEST(QueryBudget, TheRuntimeRaisesTheSoftLimit) {
  const rlimit before = descriptor_limit();
  ASSERT_GT(before.rlim_max, 300u) << "the hard limit leaves nothing to raise";
  set_descriptor_limit(256, before.rlim_max);
  {
    Runtime runtime;
    EXPECT_EQ(descriptor_limit().rlim_cur, before.rlim_max);
  }
  EXPECT_EQ(descriptor_limit().rlim_max, before.rlim_max);
}

// With few descriptors, queries that wait on a silent server take what there
// is; every query beyond that is answered at once, clearly, as never sent,
// instead of failing in the driver; and once the waiting ones end, queries
// run again.
TEST(QueryBudget, QueriesBeyondTheDescriptorsAreAnsweredClearly) {
  json hanging = {{"sql", "SELECT 1 AS cekam"}, {"delay_ms", 120'000}, {"replies", {tds::rows({"cekam"}, {{"1"}})}}};
  auto server = std::make_unique<ScriptedServer>(json{{"rules", {hanging, tds::rule("SELECT 2 AS hned", {tds::rows({"hned"}, {{"2"}})})}}});
  // The server was started above with the limit it had; from here on this
  // process has 192 descriptors and no way back up.
  set_descriptor_limit(192, 192);
  Runtime runtime;
  const std::size_t budget = odbc::connection_budget();
  ASSERT_GE(budget, 5u);
  ASSERT_LT(budget, 64u);

  const std::size_t before = platform::open_descriptors();
  CommandEnv env = test::session_env(test::explicit_session(server->address()), "");
  env.runtime = &runtime;
  const std::size_t total = budget + 100;
  std::vector<std::future<shell::Answer>> answers;
  for (std::size_t i = 0; i < total; ++i) answers.push_back(call(env, "run_sql", {{"query", "SELECT 1 AS cekam"}}));

  // The queries beyond the budget answer while the others wait.
  auto ready = [&] {
    std::size_t n = 0;
    for (auto& answer : answers) n += answer.wait_for(0s) == std::future_status::ready;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ready() < total - budget && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // room for a wrong extra answer to show
  std::size_t refused = 0, waiting = 0;
  for (auto& answer : answers) {
    if (answer.wait_for(0s) != std::future_status::ready) {
      ++waiting;
      continue;
    }
    shell::Answer a = answer.get();
    ASSERT_TRUE(a) << a.error();
    SCOPED_TRACE(a->dump());
    ASSERT_TRUE((*a)["error"].is_string());
    EXPECT_EQ((*a)["error"], "Připojení: " + std::string(odbc::kTooManyConnections));
    EXPECT_EQ((*a)["error_stage"], "not_sent");
    EXPECT_EQ((*a)["refusal"], false);
    ++refused;
  }
  EXPECT_EQ(refused, total - budget);
  EXPECT_EQ(waiting, budget);
  EXPECT_EQ(odbc::open_connections(), budget);
  // What the waiting connections hold, against what the budget allows them.
  const std::size_t held = platform::open_descriptors() - before;
  std::printf("%zu waiting connections hold %zu descriptors\n", budget, held);
  EXPECT_LE(held, budget * 3);

  // The silent server goes away once every waiting query is at it (a slow
  // machine may still be logging some in): they end as lost, their places
  // come back.
  const auto at_server_by = std::chrono::steady_clock::now() + 60s;
  while (server->batches().size() < budget && std::chrono::steady_clock::now() < at_server_by) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(server->batches().size(), budget);
  server.reset();
  for (auto& answer : answers) {
    if (!answer.valid()) continue;
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    shell::Answer a = answer.get();
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["error_stage"], "lost") << a->dump();
  }
  EXPECT_EQ(odbc::open_connections(), 0u);
  ScriptedServer again({{"rules", {tds::rule("SELECT 2 AS hned", {tds::rows({"hned"}, {{"2"}})})}}});
  CommandEnv env2 = test::session_env(test::explicit_session(again.address()), "");
  env2.runtime = &runtime;
  auto after = call(env2, "run_sql", {{"query", "SELECT 2 AS hned"}});
  ASSERT_EQ(after.wait_for(60s), std::future_status::ready);
  shell::Answer a = after.get();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)["result"], "hned\n2\n") << a->dump();
}

}  // namespace
}  // namespace lumra
