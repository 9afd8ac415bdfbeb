// The asynchronous runtime: an elastic pool of worker threads for command tasks
// and blocking work. A task that blocks (on a lock, a child or a sleep) never holds
// up the others, because a new worker starts whenever none is idle.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace runtime {

class Runtime {
 public:
  // The process-wide runtime, created on first use and never torn down (tasks may
  // still be running when the process exits).
  static Runtime& shared();

  // Runs the task on a worker thread. Never blocks the caller.
  void spawn(std::function<void()> task);

  // Runs `fn` on another worker and waits for its result; exceptions travel back.
  template <typename F>
  auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = job->get_future();
    spawn([job] { (*job)(); });
    return fut.get();
  }

  // Worker threads alive right now (idle or busy); for tests and diagnostics.
  std::size_t worker_count() const;

 private:
  Runtime();
  struct Impl;
  Impl* impl_;  // intentionally leaked with the runtime
};

// A timer pause for the calling task.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace runtime
