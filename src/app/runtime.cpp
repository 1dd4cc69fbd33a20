#include "app/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/odbc.hpp"
#include "platform/descriptors.hpp"

namespace lumra {

namespace {

// Threads are started by the job that finds none idle and end after an idle
// spell; an ending thread hands its own handle to `finished_`, where the next
// post (or the final join) joins it, so no thread is ever detached.
class BlockingPool {
 public:
  BlockingPool(unsigned max_threads, std::chrono::milliseconds idle)
      : max_threads_(max_threads == 0 ? 1 : max_threads), idle_spell_(idle) {}
  ~BlockingPool() { join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> job) {
    std::list<std::thread> finished;
    bool run_here = false;
    {
      std::lock_guard lock(mutex_);
      finished.splice(finished.end(), finished_);
      if (stopping_ && threads_.empty()) {
        run_here = true;  // the pool is drained and gone: nobody else will take it
      } else {
        queue_.push_back(std::move(job));
        // Each idle thread takes one job; a job beyond them gets a new thread.
        if (!stopping_ && queue_.size() > idle_ && threads_.size() < max_threads_)
          start_thread();
        else
          wake_.notify_one();
      }
    }
    for (auto& t : finished) t.join();
    if (run_here) job();
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

  // Lets the threads finish every queued job, then joins them.
  void join() {
    std::list<std::thread> all;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
      all_ended_.wait(lock, [this] { return threads_.empty(); });
      all.splice(all.end(), finished_);
    }
    for (auto& t : all) t.join();
  }

 private:
  using Handle = std::list<std::thread>::iterator;

  // Called under the lock; the new thread's first step takes the lock, so its
  // handle is in place before it runs.
  void start_thread() {
    threads_.emplace_back();
    Handle self = std::prev(threads_.end());
    *self = std::thread([this, self] { run(self); });
  }

  void run(Handle self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // the job's captures go before the lock is taken again
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woken = wake_.wait_for(lock, idle_spell_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;  // idle for a whole spell: retire
    }
    finished_.splice(finished_.end(), threads_, self);
    if (threads_.empty()) all_ended_.notify_all();
  }

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_spell_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;   // alive
  std::list<std::thread> finished_;  // ended, not joined yet
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options) : blocking(options.max_blocking_threads, options.blocking_idle) {}
  asio::io_context workers;
  asio::executor_work_guard<asio::io_context::executor_type> guard{workers.get_executor()};
  BlockingPool blocking;
  std::vector<std::thread> threads;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
  // Every waiting query holds descriptors, and the common soft limit of 1,024
  // runs out long before the pool's threads do: take what the hard limit
  // allows, and size the database work to it.
  platform::raise_descriptor_limit();
  odbc::size_connection_budget();
  unsigned workers = options.worker_threads == 0 ? 1 : options.worker_threads;
  for (unsigned i = 0; i < workers; ++i) impl_->threads.emplace_back([this] { impl_->workers.run(); });
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->workers.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> fn) { asio::post(impl_->workers, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { impl_->blocking.post(std::move(fn)); }

void Runtime::after(unsigned milliseconds, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers, std::chrono::milliseconds(milliseconds));
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) fn();
  });
}

std::size_t Runtime::blocking_threads() const { return impl_->blocking.threads(); }

asio::io_context& Runtime::workers() { return impl_->workers; }

}  // namespace lumra
