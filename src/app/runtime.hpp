// The async runtime of the command tasks: a few worker threads running an
// io_context (tasks and timers) and a larger pool for blocking work (ODBC,
// files, processes). Built once by start-up and kept for the whole run.
#pragma once
#include <functional>
#include <memory>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace lumra {

class Runtime {
 public:
  Runtime(unsigned worker_threads, unsigned blocking_threads);
  ~Runtime();  // stops the workers and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues fn on a worker thread.
  void spawn(std::function<void()> fn);
  // Queues fn on the blocking pool.
  void spawn_blocking(std::function<void()> fn);
  // Runs fn on a worker after the delay.
  void after(unsigned milliseconds, std::function<void()> fn);

  asio::io_context& workers();
  asio::thread_pool& blocking();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
