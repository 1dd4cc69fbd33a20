// The async runtime of the command tasks: a few worker threads running an
// io_context (the parts of tasks that need no I/O, and timers) and a pool for
// blocking work (ODBC, files, processes) that grows on demand, so that a job
// never waits behind other blocking jobs while the bound is not reached: a
// stuck query holds its own thread and nobody else's. Built once by start-up
// and kept for the whole run. Starting it raises the process's descriptor
// limit to its hard limit and sizes the number of database connections that
// may be open at once to it (see odbc::size_connection_budget): a query
// beyond that is answered at once instead of failing in the driver.
//
// Threads: spawn() runs on a worker, spawn_blocking() on a pool thread; both
// may be called from any thread. The destructor stops the workers, lets the
// pool finish what it was given and joins every thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}  // namespace asio

namespace lumra {

struct RuntimeOptions {
  unsigned worker_threads = 2;
  // A blocking job that finds every pool thread busy starts a new one, up to
  // this many; past it, jobs wait for a thread.
  unsigned max_blocking_threads = 512;
  // A pool thread that has had nothing to do for this long ends.
  std::chrono::milliseconds blocking_idle{30'000};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues fn on a worker thread. fn must not block.
  void spawn(std::function<void()> fn);
  // Runs fn on the blocking pool.
  void spawn_blocking(std::function<void()> fn);
  // Runs fn on a worker after the delay.
  void after(unsigned milliseconds, std::function<void()> fn);

  // Threads of the blocking pool alive now, busy or idle.
  std::size_t blocking_threads() const;

  asio::io_context& workers();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
