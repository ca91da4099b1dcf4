// A thread's role ("the I/O thread", "the stream's actor"): a capability with no lock behind it.
// State marked VN_GUARDED_BY(aRole) is touched only by code holding the role; work that runs in the
// role says so where it begins, with assertHeld(), and the functions it calls say VN_REQUIRES.
#pragma once

#include "vnbase/threading/ThreadSafety.h"

namespace vnbase {

class VN_CAPABILITY("role") ThreadRole {
 public:
  // Said by work where it begins to run in this role: the rest of the function holds it.
  void assertHeld() const VN_ASSERT_CAPABILITY(this) {}
};

}  // namespace vnbase
