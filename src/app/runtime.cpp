#include "app/runtime.hpp"

#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace lumra {

struct Runtime::Impl {
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}
  asio::io_context workers;
  asio::executor_work_guard<asio::io_context::executor_type> guard{workers.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
  if (worker_threads == 0) worker_threads = 1;
  for (unsigned i = 0; i < worker_threads; ++i) impl_->threads.emplace_back([this] { impl_->workers.run(); });
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->workers.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> fn) { asio::post(impl_->workers, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) { asio::post(impl_->blocking, std::move(fn)); }

void Runtime::after(unsigned milliseconds, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers, std::chrono::milliseconds(milliseconds));
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) fn();
  });
}

asio::io_context& Runtime::workers() { return impl_->workers; }
asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

}  // namespace lumra
