// Advisory whole-file locks (flock) between the processes that share a device set.
#pragma once

#include <optional>
#include <string>

#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vnsim {

class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Opens the file (making it when missing) and locks it. With `wait` the call blocks until the
  // lock is free; without, a lock held elsewhere fails at once with EWOULDBLOCK. Only a regular
  // file is a lock: anything else in its place (a FIFO, a link to a device) fails with EINVAL
  // and is never waited on. On failure the reason is stored in *failure.
  static std::optional<FileLock> acquire(const std::string& path, Mode mode, bool wait,
                                         vnp::posix::FileFailure* failure = nullptr);

  int fd() const { return descriptor_.get(); }
  // Gives up ownership of the descriptor (and with it the lock) to the caller.
  int release() { return descriptor_.release(); }

 private:
  explicit FileLock(vnp::posix::Descriptor descriptor) : descriptor_(std::move(descriptor)) {}
  vnp::posix::Descriptor descriptor_;
};

// Whether another open file holds a lock on the file: probed with a shared lock that is never
// waited for and dropped at once. A missing file, or anything but a regular file, is not held.
bool isLockHeld(const std::string& path);

}  // namespace vnsim
