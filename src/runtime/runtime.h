// The asynchronous runtime: an elastic pool of worker threads for command tasks
// and blocking work. A task that blocks (on a lock, a child or a sleep) never holds
// up the others, because a new worker starts whenever none is idle.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

 private:
  Runtime();
  struct Impl;
  Impl* impl_;  // intentionally leaked with the runtime
};

// Tasks of one kind that run at most `limit` at once, in the order given; the
// others wait for their turn without holding a worker. For work that, started by
// the hundred at once, would crowd out everything else.
class Lane {
 public:
  explicit Lane(std::size_t limit) : limit_(limit) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Runs the task on a worker once a turn is free. Never blocks the caller.
  void spawn(std::function<void()> task);

 private:
  void run(std::function<void()> task);

  const std::size_t limit_;
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
};

// A timer pause for the calling task.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace runtime
