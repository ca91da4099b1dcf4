// Process handles are pidfds: readable when the process ends, and a signal sent through one can
// only reach the process it was opened on.
#include "vnp/darwin/ProcessHandle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vnp::darwin {

std::shared_ptr<ProcessHandle> ProcessHandle::open(pid_t pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Called through syscall(): glibc 2.36's wrapper does not link from C++.
  long descriptor = syscall(SYS_pidfd_open, pid, 0);
  if (descriptor < 0) {
    return nullptr;
  }
  return std::shared_ptr<ProcessHandle>(new ProcessHandle(pid, static_cast<int>(descriptor)));
}

int ProcessHandle::sendSignal(int signal) const {
  if (syscall(SYS_pidfd_send_signal, descriptor_.get(), signal, nullptr, 0) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace vnp::darwin
