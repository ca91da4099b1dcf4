/*
 * Takes and probes flock locks, opening the file anew on each call. Such a lock belongs to the
 * open file, so two calls within one process compete just as two processes do.
 */
#include "standin/common/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vnsim {

std::optional<FileLock> FileLock::acquire(const std::string& path, Mode mode, bool wait,
                                          vnp::posix::FileFailure* failure) {
  vnp::posix::Descriptor file = vnp::posix::openRegularFile(path, O_RDWR | O_CREAT, 0644, failure);
  if (!file) return std::nullopt;
  const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int result;
  // A signal can interrupt a waiting flock; that is no failure, so the wait starts again.
  do {
    result = ::flock(file.get(), operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (failure) *failure = {vnp::posix::FileFailure::Kind::system, errno};
    return std::nullopt;
  }
  return FileLock(std::move(file));
}

bool isLockHeld(const std::string& path) {
  const vnp::posix::Descriptor file = vnp::posix::openRegularFile(path, O_RDONLY);
  // A shared probe gets along with other shared locks, so it is an exclusive one that shows here.
  return file && ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace vnsim
