// A reader-writer mutex the thread-safety analysis knows: readers share it through SharedLock,
// a writer holds it alone through MutexLock's counterpart, ExclusiveLock.
#pragma once

#include <shared_mutex>

#include "vnbase/threading/ThreadSafety.h"

namespace vnbase {

// Not recursive, and a shared hold cannot be upgraded: a thread must let go of its SharedLock
// before it takes an ExclusiveLock on the same mutex.
class VN_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() VN_ACQUIRE() { mutex_.lock(); }
  void unlock() VN_RELEASE() { mutex_.unlock(); }
  void lockShared() VN_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlockShared() VN_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class VN_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mutex) VN_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lockShared(); }
  // The plain release, not the shared one: on a scoped capability's destructor the analysis takes
  // it to give back whatever mode the constructor acquired.
  ~SharedLock() VN_RELEASE() { mutex_.unlockShared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  // A reference, so the mutex must outlive the lock.
  SharedMutex& mutex_;
};

class VN_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(SharedMutex& mutex) VN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ExclusiveLock() VN_RELEASE() { mutex_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace vnbase
