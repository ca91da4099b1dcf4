#include "SimulatorIPC/IPCListener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCSocket.h"

namespace vn {

std::shared_ptr<IPCListener> IPCListener::bind(const std::string& path, int backlog) {
  const sockaddr_un address = IPCSocket::address(path);
  const int fileDescriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fileDescriptor < 0) throw IPCError::failed("socket", errno);

  const std::string lockPath = path + ".lock";
  const int lockFileDescriptor = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFileDescriptor < 0) {
    const int error = errno;
    ::close(fileDescriptor);
    throw IPCError::failed("open lock", error);
  }
  if (::flock(lockFileDescriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lockFileDescriptor);
    ::close(fileDescriptor);
    if (error == EWOULDBLOCK) return nullptr;
    throw IPCError::failed("lock", error);
  }

  // A socket file left by an earlier server that no longer holds the lock goes away.
  (void)::unlink(path.c_str());
  if (::bind(fileDescriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(lockFileDescriptor);
    ::close(fileDescriptor);
    throw IPCError::failed("bind", error);
  }
  if (::listen(fileDescriptor, backlog) != 0) {
    const int error = errno;
    (void)::unlink(path.c_str());
    ::close(lockFileDescriptor);
    ::close(fileDescriptor);
    throw IPCError::failed("listen", error);
  }
  return std::shared_ptr<IPCListener>(new IPCListener(fileDescriptor, lockFileDescriptor, path));
}

IPCListener::~IPCListener() {
  (void)::unlink(path_.c_str());
  ::close(lockFileDescriptor_);
  ::close(fileDescriptor_);
}

}  // namespace vn
