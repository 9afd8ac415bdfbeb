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
  std::size_t workers = 0;
  std::size_t idle = 0;

  void start_worker() {
    ++workers;
    std::thread([this] { work(); }).detach();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (queue.empty()) {
        ++idle;
        bool woke = wake.wait_for(lock, IDLE_WORKER_LINGER, [this] { return !queue.empty(); });
        --idle;
        if (!woke && idle >= KEPT_IDLE_WORKERS) {
          --workers;
          return;
        }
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
  // Every queued task needs an idle worker of its own, or a new one.
  if (impl_->idle < impl_->queue.size()) impl_->start_worker();
  impl_->wake.notify_one();
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->workers;
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace runtime
