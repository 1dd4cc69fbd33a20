#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "app/commands.hpp"
#include "app/instance.hpp"
#include "app/runtime.hpp"
#include "test_window_fake.hpp"

namespace lumra {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Blocking jobs that hold their pool thread until released.
class HeldJobs {
 public:
  void spawn(Runtime& runtime, int count) {
    for (int i = 0; i < count; ++i)
      runtime.spawn_blocking([this] {
        running_.fetch_add(1);
        release_.wait();
        running_.fetch_sub(1);
      });
  }
  int running() const { return running_.load(); }
  void release() {
    if (!released_.exchange(true)) release_.count_down();
  }
  ~HeldJobs() { release(); }

 private:
  std::latch release_{1};
  std::atomic<bool> released_{false};
  std::atomic<int> running_{0};
};

// Waits up to `limit` for the condition.
template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BlockingPool, StartsAThreadWheneverEveryThreadIsBusy) {
  Runtime runtime;  // as the program builds it
  HeldJobs held;
  held.spawn(runtime, 40);
  EXPECT_TRUE(within(2s, [&] { return held.running() == 40; })) << "running: " << held.running();
  std::atomic<bool> ran{false};
  runtime.spawn_blocking([&] { ran = true; });
  EXPECT_TRUE(within(100ms, [&] { return ran.load(); }));
}

TEST(BlockingPool, StopsAtItsBoundAndRetiresIdleThreads) {
  Runtime runtime(RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 4, .blocking_idle = 50ms});
  {
    HeldJobs held;
    held.spawn(runtime, 6);
    ASSERT_TRUE(within(2s, [&] { return held.running() == 4; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.running(), 4) << "two jobs wait for a thread";
    EXPECT_EQ(runtime.blocking_threads(), 4u);
    held.release();
    std::atomic<int> later{0};
    for (int i = 0; i < 3; ++i) runtime.spawn_blocking([&] { later.fetch_add(1); });
    EXPECT_TRUE(within(2s, [&] { return later.load() == 3; }));
  }
  EXPECT_TRUE(within(2s, [&] { return runtime.blocking_threads() == 0; })) << runtime.blocking_threads();
  // A retired pool starts again on demand.
  std::atomic<bool> ran{false};
  runtime.spawn_blocking([&] { ran = true; });
  EXPECT_TRUE(within(100ms, [&] { return ran.load(); }));
}

TEST(BlockingPool, FinishesQueuedJobsBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    Runtime runtime(RuntimeOptions{.worker_threads = 1, .max_blocking_threads = 2});
    for (int i = 0; i < 20; ++i)
      runtime.spawn_blocking([&] {
        std::this_thread::sleep_for(1ms);
        done.fetch_add(1);
      });
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(DispatchOnRuntime, TasksAnswerFromOtherThreadsAndTheDispatcherDoesNotWait) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 4});
  CommandEnv env;
  env.state = make_state(Config{}, false);
  env.runtime = &runtime;

  constexpr int kCalls = 64;
  std::vector<std::future<shell::Answer>> answers;
  for (int i = 0; i < kCalls; ++i) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    answers.push_back(promise->get_future());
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
    return std::unexpected(std::string("not here"));
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    return has_window && label == "main" ? main : nullptr;
  }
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
  const std::vector<std::string> expected_calls{
      "unminimize", "show", "focus",
      "eval if (typeof window.onTramorContextRefresh === 'function') window.onTramorContextRefresh();"};

  on_second_instance(shell, *state, {"lumra", "--detached", "Db1"});
  EXPECT_EQ(state->snapshot().user_login, "jan") << "the same name changes nothing";
  EXPECT_EQ(shell.main->calls, expected_calls);

  shell.main->calls.clear();
  on_second_instance(shell, *state, {"lumra", "--token", "X"});
  EXPECT_EQ(state->snapshot().current_config.token, "T");
  EXPECT_EQ(state->snapshot().user_login, "jan");
  EXPECT_EQ(shell.main->calls, expected_calls);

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
  EXPECT_TRUE(take_over_database(*state, {"lumra", "Db3"}));
  on_second_instance(shell, *state, {"lumra", "Db4"});
  EXPECT_EQ(state->snapshot().current_config.database, "Db4");
}

}  // namespace
}  // namespace lumra
