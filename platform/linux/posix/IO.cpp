#include "vnp/posix/IO.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vnp::posix {

int writeCompletely(int fileDescriptor, const void* bytes, std::size_t count) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  std::size_t written = 0;
  while (written < count) {
    const ssize_t result = ::write(fileDescriptor, next + written, count - written);
    if (result > 0) {
      written += static_cast<std::size_t>(result);
      continue;
    }
    if (result == 0) return EIO;  // no progress and no reason: retrying could spin for ever
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd ready{.fd = fileDescriptor, .events = POLLOUT, .revents = 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

ssize_t readCompletely(int fileDescriptor, void* bytes, std::size_t count) {
  auto* next = static_cast<std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t result = ::read(fileDescriptor, next + done, count - done);
    if (result > 0) {
      done += static_cast<std::size_t>(result);
    } else if (result == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<ssize_t>(done);
}

// The signal a broken pipe raises is held back on this thread and taken off again before it could
// be delivered; one that was already pending for another reason is left alone.
ssize_t writeWithoutBrokenPipeSignal(int fileDescriptor, const void* bytes, std::size_t count) {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &previousMask);
  const ssize_t written = ::write(fileDescriptor, bytes, count);
  const int writeError = errno;
  if (written < 0 && writeError == EPIPE && !alreadyPending) {
    timespec immediately{};
    while (sigtimedwait(&brokenPipe, nullptr, &immediately) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  errno = writeError;
  return written;
}

}  // namespace vnp::posix
