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
  vnp::posix::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throw IPCError(IPCError::Failed{"socket", errno});

  const std::string lockPath = path + ".lock";
  vnp::posix::Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) throw IPCError(IPCError::Failed{"open lock", errno});
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    throw IPCError(IPCError::Failed{"lock", errno});
  }

  // A socket file left by an earlier server that no longer holds the lock goes away.
  (void)::unlink(path.c_str());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw IPCError(IPCError::Failed{"bind", errno});
  }
  if (::listen(socket.get(), backlog) != 0) {
    const int error = errno;
    (void)::unlink(path.c_str());
    throw IPCError(IPCError::Failed{"listen", error});
  }
  return std::shared_ptr<IPCListener>(new IPCListener(std::move(socket), std::move(lock), path));
}

// The socket path goes while the lock is still held, so no new server's path is removed.
IPCListener::~IPCListener() { (void)::unlink(path_.c_str()); }

}  // namespace vn
