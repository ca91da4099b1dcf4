#include "platform/linux/xpc/Socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "platform/linux/xpc/Wire.h"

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
  int fd = newSocket();
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int listenAt(const std::string& name) {
  sockaddr_un address;
  socklen_t length;
  if (!abstractAddress(name, address, length)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "listen at " + name);
  }
  int fd = newSocket();
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "listen at " + name);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "listen at " + name);
  }
  return fd;
}

int acceptSameUser(int listener) {
  for (;;) {
    int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid()) {
      ::close(peer);  // another user's process may not reach a device's services
      continue;
    }
    sizeBuffers(peer);
    return peer;
  }
}

}  // namespace vnp::xpc::seqpacket
