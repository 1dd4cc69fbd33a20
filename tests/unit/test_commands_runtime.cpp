/*
 * Exercises the Runtime's blocking pool and the command dispatcher that runs page commands on it,
 * then the second-instance hand-off. HeldJobs parks pool threads on one latch so a test can fill
 * the pool at will, within polls a condition against a deadline, and call sends one Request
 * through command_dispatcher with a Responder that fulfils a promise, so each answer is read from
 * a future. The dispatch tests check that answers needing no I/O, and queries waiting for the
 * start-up hand-over, come back while every pool thread is held. FakeShell records what
 * on_second_instance does to the main window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "entry/commands.hpp"
#include "app/instance.hpp"
#include "app/runtime.hpp"
#include "test_window_fake.hpp"

namespace lumra {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Blocking jobs that hold their pool thread until released. The runtime must
// outlive them: going away, they release their jobs and wait until every one
// has left, since a queued job still reaches into this object.
class HeldJobs {
 public:
  void spawn(Runtime& runtime, int count) {
    // Counted before any job is queued, so the destructor also waits for jobs still sitting in the
    // queue and not yet running.
    spawned_.fetch_add(count);
    for (int i = 0; i < count; ++i)
      runtime.spawn_blocking([this] {
        running_.fetch_add(1);
        release_.wait();
        running_.fetch_sub(1);
        // Raised last: once finished_ equals spawned_, no job touches this object again, which is
        // what the destructor waits for.
        finished_.fetch_add(1);
      });
  }
  int running() const { return running_.load(); }
  void release() {
    // The exchange lets release run from both the test and the destructor while the latch of 1 is
    // counted down only once; a second count_down on it would go below zero, which std::latch does
    // not allow.
    if (!released_.exchange(true)) release_.count_down();
  }
  ~HeldJobs() {
    // Releasing first matters: without it the held jobs never leave and the wait below spins
    // forever.
    release();
    while (finished_.load() < spawned_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  // Every job waits on this one latch, so a single count_down frees all of them at once.
  std::latch release_{1};
  std::atomic<bool> released_{false};
  std::atomic<int> running_{0};
  std::atomic<int> spawned_{0};
  std::atomic<int> finished_{0};
};

// Waits up to `limit` for the condition.
template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the deadline, so one that already holds returns true at once;
  // steady_clock keeps wall-clock changes from stretching or cutting the wait.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One page call through the dispatcher; its answer arrives in the future.
std::future<shell::Answer> call(const CommandEnv& env, const char* name, json args = json::object()) {
  // The promise is shared because the Responder's lambda may be copied and may run on another
  // thread after call has returned.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto answer = promise->get_future();
  shell::Request r{name, std::move(args), nullptr, shell::Responder([promise](shell::Answer a) { promise->set_value(a); })};
  // The dispatcher's result only says whether it took the request; the answer itself comes later
  // through the responder.
  EXPECT_TRUE(command_dispatcher(std::move(r), env)) << name;
  return answer;
}

// Turns both outcomes into one string, a JSON dump or "rejected: " plus the error, so expected and
// actual rejections compare by message.
std::string text_of(const shell::Answer& a) { return a ? a->dump() : "rejected: " + a.error(); }

TEST(BlockingPool, StartsAThreadWheneverEveryThreadIsBusy) {
  Runtime runtime;  // as the program builds it
  HeldJobs held;
  // With all 40 jobs running, a 41st job running within 100 ms shows the default pool started a
  // new thread rather than queueing it.
  held.spawn(runtime, 40);
  EXPECT_TRUE(within(2s, [&] { return held.running() == 40; })) << "running: " << held.running();
  std::atomic<bool> ran{false};
  runtime.spawn_blocking([&] { ran = true; });
  EXPECT_TRUE(within(100ms, [&] { return ran.load(); }));
}

TEST(BlockingPool, StopsAtItsBoundAndRetiresIdleThreads) {
  // At most four blocking threads, each retired after 50 ms without work.
  Runtime runtime(RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 4, .blocking_idle = 50ms});
  {
    HeldJobs held;
    // Six jobs against a bound of four: four run and two wait in the queue.
    held.spawn(runtime, 6);
    ASSERT_TRUE(within(2s, [&] { return held.running() == 4; }));
    // Long enough for a fifth thread, had one been started, to pick up a queued job.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.running(), 4) << "two jobs wait for a thread";
    EXPECT_EQ(runtime.blocking_threads(), 4u);
    // Releasing lets the two queued jobs run too; the three later jobs must then find a thread.
    held.release();
    std::atomic<int> later{0};
    for (int i = 0; i < 3; ++i) runtime.spawn_blocking([&] { later.fetch_add(1); });
    EXPECT_TRUE(within(2s, [&] { return later.load() == 3; }));
  }
  // Every job has finished by now, so after the 50 ms idle time all four threads should have
  // retired.
  EXPECT_TRUE(within(2s, [&] { return runtime.blocking_threads() == 0; })) << runtime.blocking_threads();
  // A retired pool starts again on demand.
  std::atomic<bool> ran{false};
  // With no thread left, a new job must still start one.
  runtime.spawn_blocking([&] { ran = true; });
  EXPECT_TRUE(within(100ms, [&] { return ran.load(); }));
}

TEST(BlockingPool, FinishesQueuedJobsBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    // Twenty jobs on at most two threads: most are still queued when the scope ends.
    Runtime runtime(RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 2});
    for (int i = 0; i < 20; ++i)
      runtime.spawn_blocking([&] {
        std::this_thread::sleep_for(1ms);
        done.fetch_add(1);
      });
  }
  // All 20 ran, so destroying the Runtime ran its queued jobs instead of dropping them.
  EXPECT_EQ(done.load(), 20);
}

// Answers that need no I/O: none of them may wait for a thread of the
// blocking pool, however busy it is.
TEST(DispatchOnRuntime, AnswersWithoutIoNeverWaitForTheBlockingPool) {
  // The single blocking thread is held below, so a command that needed the pool would miss the 100
  // ms check.
  Runtime runtime(RuntimeOptions{.max_blocking_threads = 1});
  CommandEnv env;
  env.state = make_state(Config{}, false);  // no login, no server
  env.runtime = &runtime;
  HeldJobs held;
  held.spawn(runtime, 1);
  ASSERT_TRUE(within(2s, [&] { return held.running() == 1; }));

  // Builds the body a query command returns when it does not send the query: empty result, the
  // message, error_stage "not_sent" and the refusal flag; ordered_json keeps key order so dumps
  // compare as text.
  auto refused = [](const std::string& text, bool refusal) {
    nlohmann::ordered_json j;
    j["result"] = "";
    j["error"] = text;
    j["error_stage"] = "not_sent";
    j["refusal"] = refusal;
    return shell::Answer(j);
  };
  // The message depends on env.exe_folder, so it is taken from the same env rather than written
  // out.
  const std::string no_server = missing_server_message(env.exe_folder);
  struct Case {
    const char* command;
    json args;
    shell::Answer expected;
  };
  // Each case pairs a command and arguments with its expected answer: a value, null for a save, a
  // query body that was not sent, or a rejection carrying the argument-parsing message.
  const std::vector<Case> cases = {
      {"get_agent_version", json::object(), nlohmann::ordered_json("1.1.32")},
      {"open_external", {{"url", "http://x"}}, std::unexpected(std::string("url not allowed"))},
      {"get_user_settings", json::object(), nlohmann::ordered_json::parse(R"({"theme":"light","font_size":"medium"})")},
      {"save_user_settings", {{"theme", "dark"}, {"fontSize", "large"}}, nlohmann::ordered_json(nullptr)},
      {"run_sql", {{"query", "SELECT 1 AS a"}}, refused(no_server, false)},
      {"run_sql", {{"query", "DELETE FROM TabA"}},
       refused("Dotaz nesmí do databáze — dotaz nezačíná SELECT ani WITH, DELETE. Lumra smí jen číst, a to "
               "jedním dotazem SELECT.",
               false)},
      {"run_action_sql", {{"query", "EXEC dbo.sp_who"}},
       refused("Akce smí spustit jen procedury epx_Lumra_*, ne 'sp_who'.", false)},
      {"settings_delete_profile", {{"conn", json::array({"a", "b", true, "d"})}, {"id", "x"}},
       std::unexpected(std::string(
           "invalid args `id` for command `settings_delete_profile`: invalid type: string \"x\", expected i32"))},
  };
  for (const auto& c : cases) {
    auto answer = call(env, c.command, c.args);
    // Ready within 100 ms although the only pool thread is held.
    ASSERT_EQ(answer.wait_for(100ms), std::future_status::ready) << c.command << " " << c.args.dump();
    EXPECT_EQ(text_of(answer.get()), text_of(c.expected)) << c.command << " " << c.args.dump();
  }
}

TEST(DispatchOnRuntime, WaitingForTheStartUpHandOverHoldsNoPoolThread) {
  Runtime runtime(RuntimeOptions{.max_blocking_threads = 1});
  CommandEnv env;
  env.state = make_state(Config{}, true);  // launched from the ERP: the hand-over is still running
  env.runtime = &runtime;
  std::vector<std::future<shell::Answer>> queries;
  // Even i sends run_action_sql, odd i run_sql, two of each.
  for (int i = 0; i < 4; ++i) queries.push_back(call(env, i % 2 ? "run_sql" : "run_action_sql",
                                                     {{"query", i % 2 ? "SELECT 1 AS a" : "EXEC dbo.epx_Lumra_X"}}));
  std::this_thread::sleep_for(50ms);  // the queries reach the point where they wait
  std::atomic<bool> ran{false};
  runtime.spawn_blocking([&] { ran = true; });
  // A new job still runs on the single pool thread, so the four waiting queries hold none of it.
  EXPECT_TRUE(within(100ms, [&] { return ran.load(); }));
  for (auto& q : queries) EXPECT_EQ(q.wait_for(0ms), std::future_status::timeout);

  // The context is set before the hand-over is marked done, so the woken queries see both; each
  // then answers with a body whose error_stage is not_sent.
  env.state->with([](AppState& s) { s.context_text = "UNAUTHORIZED"; });
  env.state->mark_handover_done();
  for (auto& q : queries) {
    ASSERT_EQ(q.wait_for(2s), std::future_status::ready);
    shell::Answer a = q.get();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["error_stage"], "not_sent");
  }
}

TEST(DispatchOnRuntime, TasksAnswerFromOtherThreadsAndTheDispatcherDoesNotWait) {
  // Two worker and four blocking threads serve 64 calls, each accepted without waiting for earlier
  // answers.
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 4});
  CommandEnv env;
  env.state = make_state(Config{}, false);
  env.runtime = &runtime;

  constexpr int kCalls = 64;
  std::vector<std::future<shell::Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    answers.push_back(promise->get_future());
    // Even calls pass an id of the wrong type and must be rejected; odd calls to get_denied_tables
    // are only awaited, not checked.
    const char* name = i % 2 ? "get_denied_tables" : "settings_delete_profile";
    json args = i % 2 ? json::object() : json::parse(R"({"conn":["a","b",true,"d"],"id":"x"})");
    shell::Request r{name, args, nullptr, shell::Responder([promise](shell::Answer a) { promise->set_value(a); })};
    ASSERT_TRUE(command_dispatcher(std::move(r), env));
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    shell::Answer a = answers[i].get();
    if (i % 2 == 0) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(),
                "invalid args `id` for command `settings_delete_profile`: invalid type: string \"x\", expected i32");
    }
  }
}

TEST(DispatchOnRuntime, ResponderAnswersOnlyOnce) {
  int calls = 0;
  shell::Responder r([&](shell::Answer) { ++calls; });
  // The copy shares the answered state: after r responds, the copy's later answer is dropped, the
  // callback ran once, and the copy reports answered.
  shell::Responder copy = r;
  r.respond(nlohmann::ordered_json(1));
  copy.respond(std::unexpected(std::string("late")));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(copy.answered());
}

// A shell that has (or lacks) the main window.
class FakeShell : public shell::Shell {
 public:
  std::shared_ptr<test::FakeWindow> main = std::make_shared<test::FakeWindow>();
  bool has_window = true;
  std::expected<std::shared_ptr<shell::Window>, std::string> create_window(shell::WindowSpec) override {
    // Creating windows always fails here.
    return std::unexpected(std::string("not here"));
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    return has_window && label == "main" ? main : nullptr;
  }
  // Runs the function at once on the calling thread, so its effects are visible when
  // on_second_instance returns.
  void post(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
};

TEST(SecondInstance, TakesOverADifferentDatabaseAndAlwaysRaisesAndRefreshes) {
  Config config;
  config.database = "Db1";
  config.token = "T";
  StateHandle state = make_state(config, true);
  state->with([](AppState& s) {
    s.user_login = "jan";
    s.context_text = "{}";
    s.session = Pripojeni{"sa", "p", false, "Db1"};
  });
  FakeShell shell;
  // Each second instance, whatever its arguments, raises the main window and asks the page to
  // refresh its context.
  const std::vector<std::string> expected_calls{
      "unminimize", "show", "focus",
      "eval if (typeof window.onTramorContextRefresh === 'function') window.onTramorContextRefresh();"};

  on_second_instance(shell, *state, {"lumra", "--detached", "Db1"});
  EXPECT_EQ(state->snapshot().user_login, "jan") << "the same name changes nothing";
  EXPECT_EQ(shell.main->calls, expected_calls);

  shell.main->calls.clear();
  // A token argument from a second instance does not replace the token already loaded.
  on_second_instance(shell, *state, {"lumra", "--token", "X"});
  EXPECT_EQ(state->snapshot().current_config.token, "T");
  EXPECT_EQ(state->snapshot().user_login, "jan");
  EXPECT_EQ(shell.main->calls, expected_calls);

  // "db1" differs from "Db1" only in case yet counts as another database: current_config changes,
  // base_config keeps the start-up value, login and context are cleared, while the session to Db1
  // and z_tramoru stay.
  on_second_instance(shell, *state, {"lumra", "db1"});
  AppState s = state->snapshot();
  EXPECT_EQ(s.current_config.database, "db1");
  EXPECT_EQ(s.base_config.database, "Db1");
  EXPECT_EQ(s.user_login, "");
  EXPECT_EQ(s.context_text, "");
  ASSERT_TRUE(s.session);
  EXPECT_EQ(s.session->database, "Db1");
  EXPECT_TRUE(s.z_tramoru);

  shell.has_window = false;
  // Without a main window the take-over still happens, and a later instance still switches the
  // database.
  EXPECT_TRUE(take_over_database(*state, {"lumra", "Db3"}));
  on_second_instance(shell, *state, {"lumra", "Db4"});
  EXPECT_EQ(state->snapshot().current_config.database, "Db4");
}

}  // namespace
}  // namespace lumra
