#include "runtime/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace runtime {

namespace {
// Idle workers beyond this many end after IDLE_WORKER_LINGER without work.
constexpr std::size_t KEPT_IDLE_WORKERS = 4;
constexpr auto IDLE_WORKER_LINGER = std::chrono::seconds(20);
}  // namespace

struct Runtime::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  // Workers are started by a thread of their own, never by the caller of spawn():
  // starting a thread maps its stack, which waits for the address-space lock that
  // a burst of busy workers keeps taking, and the caller is often the UI thread.
  std::condition_variable short_of_workers;
  bool starter_running = false;

  std::size_t starting = 0;  // workers asked for and not yet counted idle

  void start_workers() {
    std::unique_lock lock(mutex);
    for (;;) {
      short_of_workers.wait(lock, [this] { return idle + starting < queue.size(); });
      ++starting;
      lock.unlock();
      std::thread([this] { work(); }).detach();
      lock.lock();
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    --starting;
    for (;;) {
      while (queue.empty()) {
        ++idle;
        bool woke = wake.wait_for(lock, IDLE_WORKER_LINGER, [this] { return !queue.empty(); });
        --idle;
        if (!woke && idle >= KEPT_IDLE_WORKERS) return;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task reports its own outcome; an escaped exception must not end the worker.
      }
      task = nullptr;
      lock.lock();
    }
  }
};

Runtime::Runtime() : impl_(new Impl) {}

Runtime& Runtime::shared() {
  static Runtime* rt = new Runtime();
  return *rt;
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(task));
  if (!impl_->starter_running) {
    impl_->starter_running = true;
    std::thread([impl = impl_] { impl->start_workers(); }).detach();
  }
  // Every queued task needs an idle worker of its own, or a new one.
  if (impl_->idle + impl_->starting < impl_->queue.size()) impl_->short_of_workers.notify_one();
  impl_->wake.notify_one();
}

void Lane::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
      waiting_.push_back(std::move(task));
      return;
    }
    ++running_;
  }
  run(std::move(task));
}

void Lane::run(std::function<void()> task) {
  Runtime::shared().spawn([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        --running_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    run(std::move(next));  // the turn passes on
  });
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace runtime
