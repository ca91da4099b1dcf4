// Advisory whole-file locks (flock) between the processes that share a device set.
#pragma once

#include <optional>
#include <string>

namespace vnsim {

class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Opens the file (making it when missing) and locks it. With `wait` the call blocks until the
  // lock is free; without, a lock held elsewhere fails at once with EWOULDBLOCK. On failure the
  // errno value is stored in *errorNumber.
  static std::optional<FileLock> acquire(const std::string& path, Mode mode, bool wait, int* errorNumber = nullptr);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  int fd() const { return fd_; }
  // Gives up ownership of the descriptor (and with it the lock) to the caller.
  int release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether another open file holds a lock on the file: probed with a shared lock that is never
// waited for and dropped at once. A missing file is not held.
bool isLockHeld(const std::string& path);

}  // namespace vnsim
