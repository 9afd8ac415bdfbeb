// A value behind its own mutex, reached only through a lock guard. The managers of
// the application state live in these; a task that waits for the lock blocks only
// its own worker (the runtime starts more workers when all are busy).
#pragma once

#include <mutex>
#include <utility>

namespace util {

template <typename T>
class Guarded {
 public:
  template <typename... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

  class Lock {
   public:
    explicit Lock(Guarded& g) : lock_(g.mutex_), value_(&g.value_) {}
    T* operator->() { return value_; }
    T& operator*() { return *value_; }
    void unlock() { lock_.unlock(); value_ = nullptr; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace util
