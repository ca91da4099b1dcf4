// The serving side of a socket path: a bound, listening socket, guarded by an exclusive lock on
// "<path>.lock" so that at most one server across all processes owns the path.
#pragma once

#include <memory>
#include <string>

namespace vn {

class IPCListener {
 public:
  // A listener at the path, or nullptr when another server holds the lock. Fails with
  // pathTooLong, or with failed("socket" | "open lock" | "lock" | "bind" | "listen", errno).
  static std::shared_ptr<IPCListener> bind(const std::string& path, int backlog);

  // Removes the socket path, then releases the lock; the lock file stays for the next server.
  ~IPCListener();
  IPCListener(const IPCListener&) = delete;
  IPCListener& operator=(const IPCListener&) = delete;

  // The listening socket, on which the server accepts connections.
  int fileDescriptor() const { return fileDescriptor_; }

 private:
  IPCListener(int fileDescriptor, int lockFileDescriptor, std::string path)
      : fileDescriptor_(fileDescriptor), lockFileDescriptor_(lockFileDescriptor), path_(std::move(path)) {}

  int fileDescriptor_;
  int lockFileDescriptor_;
  std::string path_;
};

}  // namespace vn
