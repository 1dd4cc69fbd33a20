// The one piece of state every command shares. Locking rule for every holder:
// lock, copy out or store what is needed, unlock. Never hold the lock across
// database work or while waiting for another task; the start-up hand-over
// thread is the only exception (it runs its active-user check under the lock).
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/config.hpp"

namespace lumra {

inline constexpr const char* kAgentVersion = "1.1.32";

struct AppState {
  Config current_config;
  Config base_config;                // never changes after start-up
  std::string user_login;            // empty: nobody is logged in
  std::string context_text;          // hand-over context, "UNAUTHORIZED" or empty
  std::optional<Pripojeni> session;  // the explicit session, if one is open
  bool z_tramoru = false;            // database came from the command line (launch from the ERP)
};

// AppState behind its mutex, shared by the shell, the second-instance callback
// and the hand-over thread.
class SharedState {
 public:
  explicit SharedState(AppState initial) : state_(std::move(initial)) {}

  // Runs fn(AppState&) under the lock and returns what it returns.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(state_);
  }

  // A copy of the whole state, taken under the lock.
  AppState snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // The start-up hand-over marks when it has stored its login; the guarded
  // queries wait for that so they never run on a half-finished start.
  void mark_handover_done() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(handover_mutex_);
      handover_done_ = true;
      waiting.swap(after_handover_);
    }
    handover_cv_.notify_all();
    for (auto& fn : waiting) fn();
  }
  void wait_for_handover() {
    std::unique_lock lock(handover_mutex_);
    handover_cv_.wait(lock, [this] { return handover_done_; });
  }
  // Runs fn once the hand-over is done: at once on this thread when it is,
  // else later on the thread that marks it done (so fn must be quick, such
  // as posting work elsewhere). Holds no thread meanwhile.
  void when_handover_done(std::function<void()> fn) {
    {
      std::lock_guard lock(handover_mutex_);
      if (!handover_done_) {
        after_handover_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

 private:
  std::mutex mutex_;
  AppState state_;
  std::mutex handover_mutex_;
  std::condition_variable handover_cv_;
  bool handover_done_ = false;
  std::vector<std::function<void()>> after_handover_;
};

using StateHandle = std::shared_ptr<SharedState>;

// current_config and base_config copied from the start-up Config.
inline StateHandle make_state(const Config& config, bool z_tramoru) {
  AppState s;
  s.current_config = config.clone();
  s.base_config = config.clone();
  s.z_tramoru = z_tramoru;
  auto handle = std::make_shared<SharedState>(std::move(s));
  if (!z_tramoru) handle->mark_handover_done();
  return handle;
}

}  // namespace lumra
