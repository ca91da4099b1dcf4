// A handle on one child process that stays bound to it even after its identifier is reused:
// a descriptor that becomes readable when the process ends, and signals that can reach no other
// process.
#pragma once

#include <sys/types.h>

#include <memory>

#include "vnp/posix/Descriptor.h"

namespace vnp::darwin {

class ProcessHandle {
 public:
  // Opens a handle on `pid`; null with errno set when the process does not exist.
  static std::shared_ptr<ProcessHandle> open(pid_t pid);
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  pid_t processIdentifier() const { return pid_; }
  // Readable once the process has ended (it may still be waiting to be reaped). Owned by the
  // handle: duplicate it to keep it longer.
  int exitDescriptor() const { return descriptor_.get(); }
  // Sends `signal` to this process only. Returns 0, or an error number (ESRCH once it has been
  // reaped).
  int sendSignal(int signal) const;

 private:
  ProcessHandle(pid_t pid, int descriptor) : pid_(pid), descriptor_(descriptor) {}
  pid_t pid_;
  posix::Descriptor descriptor_;
};

}  // namespace vnp::darwin
