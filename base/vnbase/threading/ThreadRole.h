// A thread's role ("the I/O thread", "the stream's actor"): a capability with no lock behind it.
// State marked VN_GUARDED_BY(aRole) is touched only by code holding the role; work that runs in the
// role says so where it begins, with assertHeld(), and the functions it calls say VN_REQUIRES.
#pragma once

#include "vnbase/threading/ThreadSafety.h"

namespace vnbase {

class VN_CAPABILITY("role") ThreadRole {
 public:
  // Whether the calling thread holds the role, asked with the context its owner gave: the owner knows
  // how (its queue's thread, its strand), the base does not.
  using Check = bool (*)(const void* context);

  constexpr ThreadRole(const char* name, Check heldHere, const void* context = nullptr)
      : name_(name), heldHere_(heldHere), context_(context) {}
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;

  const char* name() const { return name_; }

  // Said by work where it begins to run in this role: the rest of the function holds it. With role
  // checks built in (VN_CHECK_THREAD_ROLES), a thread that does not hold it aborts the process,
  // naming the role, so that the analysis never trusts a wrong promise.
  void assertHeld() const VN_ASSERT_CAPABILITY(this) {
#if defined(VN_CHECK_THREAD_ROLES)
    if (!heldHere_(context_)) notHeldHere();
#endif
  }

 private:
  [[noreturn]] void notHeldHere() const;

  const char* name_;
  Check heldHere_;
  const void* context_;
};

}  // namespace vnbase
