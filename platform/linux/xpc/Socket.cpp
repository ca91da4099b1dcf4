#include "platform/linux/xpc/Socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/linux/xpc/Wire.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vnp::xpc::seqpacket {

namespace {

bool abstractAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// Room for the largest message in one datagram.
void sizeBuffers(int fd) {
  int size = static_cast<int>(wire::kMaxMessageSize + 4096);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int newSocket() {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) sizeBuffers(fd);
  return fd;
}

}  // namespace

dispatch::Queue& ioQueue() {
  static auto* queue = new dispatch::DedicatedQueue("vnp.xpc.io");
  return *queue;
}

int connectTo(const std::string& name) {
  sockaddr_un address;
  socklen_t length;
  if (!abstractAddress(name, address, length)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  posix::Descriptor socket(newSocket());
  if (!socket) return -1;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return -1;
  return socket.release();
}

int listenAt(const std::string& name) {
  sockaddr_un address;
  socklen_t length;
  if (!abstractAddress(name, address, length)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "listen at " + name);
  }
  posix::Descriptor socket(newSocket());
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen at " + name);
  }
  return socket.release();
}

int acceptSameUser(int listener) {
  for (;;) {
    posix::Descriptor peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    // Another user's process may not reach a device's services: it is closed unseen.
    const std::optional<posix::PeerCredentials> credentials = posix::peerCredentials(peer.get());
    if (!credentials || credentials->userID != ::geteuid()) continue;
    sizeBuffers(peer.get());
    return peer.release();
  }
}

}  // namespace vnp::xpc::seqpacket
