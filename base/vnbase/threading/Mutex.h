// A mutex the thread-safety analysis knows, and its scoped lock: members marked
// VN_GUARDED_BY(aMutex) are touched only while a MutexLock holds it.
#pragma once

#include <mutex>

#include "vnbase/threading/ThreadSafety.h"

namespace vnbase {

class VN_CAPABILITY("mutex") Mutex {
 public:
  void lock() VN_ACQUIRE() { mutex_.lock(); }
  void unlock() VN_RELEASE() { mutex_.unlock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

class VN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() VN_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For a stretch that must run outside the lock (a callback, a continuation) before the function
  // takes it again, or ends without it.
  void unlock() VN_RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() VN_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  friend class ConditionVariable;
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace vnbase
