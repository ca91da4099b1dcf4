#include "vnbase/io/IO.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

namespace vnbase {

namespace {

// After a write that moved nothing: 0 to try again (interrupted, or the descriptor is ready after
// waiting), else the error number to give up with.
int retryAfterStalledWrite(int fileDescriptor, ssize_t result) {
  if (result == 0) return EIO;  // no progress and no reason: retrying could spin for ever
  if (errno == EINTR) return 0;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
  pollfd ready{.fd = fileDescriptor, .events = POLLOUT, .revents = 0};
  while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
  return 0;
}

using Write = ssize_t (*)(int, const void*, std::size_t);

int writeCompletelyBy(Write write, int fileDescriptor, const void* bytes, std::size_t count) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  std::size_t written = 0;
  while (written < count) {
    const ssize_t result = write(fileDescriptor, next + written, count - written);
    if (result > 0) {
      written += static_cast<std::size_t>(result);
    } else if (int failure = retryAfterStalledWrite(fileDescriptor, result); failure != 0) {
      return failure;
    }
  }
  return 0;
}

}  // namespace

int writeCompletely(int fileDescriptor, const void* bytes, std::size_t count) {
  return writeCompletelyBy(::write, fileDescriptor, bytes, count);
}

int writeCompletelyWithoutBrokenPipeSignal(int fileDescriptor, const void* bytes, std::size_t count) {
  return writeCompletelyBy(writeWithoutBrokenPipeSignal, fileDescriptor, bytes, count);
}

int writeCompletely(int fileDescriptor, std::span<const std::span<const std::uint8_t>> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (const auto& piece : pieces) {
    if (!piece.empty()) vectors.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
  }
  std::size_t first = 0;
  while (first < vectors.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
    const ssize_t result = ::writev(fileDescriptor, &vectors[first], count);
    if (result <= 0) {
      if (int failure = retryAfterStalledWrite(fileDescriptor, result); failure != 0) return failure;
      continue;
    }
    // Step past what went out; a piece written in part continues from where it stopped.
    auto left = static_cast<std::size_t>(result);
    while (left > 0 && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
    if (left > 0) {
      vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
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

}  // namespace vnbase
