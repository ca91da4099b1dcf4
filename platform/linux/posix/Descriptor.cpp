/*
 * Closes owned descriptors without disturbing errno, and makes pipes, duplicates and reopened
 * files with close-on-exec set from the start, so that no exec in another thread can inherit them.
 */
#include "vnp/posix/Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vnp::posix {

void Descriptor::reset(int fileDescriptor) noexcept {
  const int previous = std::exchange(fileDescriptor_, fileDescriptor);
  // Resetting to the number already held must not close it.
  if (previous < 0 || previous == fileDescriptor) return;
  const int savedError = errno;
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  (void)::close(previous);
  errno = savedError;
}

int Descriptor::close() noexcept {
  if (fileDescriptor_ < 0) return 0;
  // Ownership is given up before the close, so a failed close isn't tried again later.
  return ::close(release()) == 0 ? 0 : errno;
}

std::optional<Pipe> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

Descriptor duplicate(int fileDescriptor, int lowest) {
  return Descriptor(::fcntl(fileDescriptor, F_DUPFD_CLOEXEC, lowest));
}

Descriptor reopen(int fileDescriptor, int flags) {
  // Unlike a duplicate, the reopened file has its own offset and status flags. This needs /proc to
  // be mounted.
  const std::string path = "/proc/self/fd/" + std::to_string(fileDescriptor);
  return Descriptor(::open(path.c_str(), flags | O_CLOEXEC));
}

}  // namespace vnp::posix
