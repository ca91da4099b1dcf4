// The serving side of a socket path: a bound, listening socket, guarded by an exclusive lock on
// "<path>.lock" so that at most one server across all processes owns the path.
#pragma once

#include <memory>
#include <string>

#include "vnp/posix/Descriptor.h"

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
  int fileDescriptor() const { return socket_.get(); }

 private:
  IPCListener(vnp::posix::Descriptor socket, vnp::posix::Descriptor lock, std::string path)
      : path_(std::move(path)), lock_(std::move(lock)), socket_(std::move(socket)) {}

  // Declared in the order of release: the socket closes before the lock lets another server in.
  std::string path_;
  vnp::posix::Descriptor lock_;
  vnp::posix::Descriptor socket_;
};

}  // namespace vn
