// A condition variable that waits under a MutexLock, so that what the wait's condition reads stays
// VN_GUARDED_BY the mutex. Callers wait in a loop on the condition, written where the analysis sees
// the lock held (a predicate lambda would be checked apart from it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vnbase/threading/Mutex.h"

namespace vnbase {

class ConditionVariable {
 public:
  void notifyOne() noexcept { condition_.notify_one(); }
  void notifyAll() noexcept { condition_.notify_all(); }

  void wait(MutexLock& lock) {
    std::unique_lock<std::mutex> native(lock.mutex_.mutex_, std::adopt_lock);
    condition_.wait(native);
    native.release();
  }

  // False once the deadline has passed.
  template <typename Clock, typename Duration>
  bool waitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> native(lock.mutex_.mutex_, std::adopt_lock);
    const bool notified = condition_.wait_until(native, deadline) == std::cv_status::no_timeout;
    native.release();
    return notified;
  }

 private:
  std::condition_variable condition_;
};

}  // namespace vnbase
