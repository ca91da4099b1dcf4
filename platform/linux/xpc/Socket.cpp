/*
 * Opens, accepts and uses the Unix sockets that XPC messages travel on. connectTo and listenAt
 * share the rules for names and buffers, and both ends accept only a process of the same effective
 * user. sendDatagram and receiveDatagram do not wait; a message too large for a datagram goes into
 * a sealed memory file made by outOfLineCopy, and readOutOfLine reads such a file back.
 */
#include "platform/linux/xpc/Socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/linux/xpc/Wire.h"
#include "vnbase/io/IO.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vnp::xpc::seqpacket {

namespace {

bool isSocketFile(const std::string& name) { return name.starts_with('/'); }

// A socket file's path ends with a NUL; an abstract name begins with one.
bool socketAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
  // The zeroes supply the NUL after a path or before an abstract name.
  address = {};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof(address.sun_path) || name.find('\0') != std::string::npos) return false;
  const std::size_t offset = isSocketFile(name) ? 0 : 1;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  // The length counts that NUL: "/tmp/x" gives 2 + 1 + 6 = 9. An abstract name is exactly the
  // bytes the length covers, so passing the whole structure's size would make another name.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// Room for several of the largest datagrams (larger messages travel out of line); the kernel may
// grant less, down to net.core.wmem_max, which still holds one.
void sizeBuffers(int fd) {
  int size = static_cast<int>(4 * (wire::kMaxInlineSize + 4096));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int newSocket(bool nonBlocking = true) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd >= 0) sizeBuffers(fd);
  return fd;
}

// A blocking connect waits in the server's queue for a place, in turn with the others waiting
// there; trying again later would lose each place to them. The send timeout bounds the wait.
bool connectWaiting(int socket, const sockaddr_un& address, socklen_t length, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // This also keeps the timeout below from being zero, which the kernel takes as no limit.
    if (left.count() <= 0) {
      errno = EAGAIN;
      return false;
    }
    const timeval timeout{.tv_sec = static_cast<time_t>(left.count() / 1'000'000),
                          .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return false;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      return ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) == 0;
    }
    // After a signal the connect starts again with the time left, not with the full limit.
    if (errno != EINTR) return false;
  }
}

}  // namespace

dispatch::Queue& ioQueue() {
  static auto* queue = new dispatch::DedicatedQueue("vnp.xpc.io");
  return *queue;
}

bool onIOThread(const void*) { return ioQueue().isCurrent(); }

// Returns a non-blocking socket the caller owns, or -1. foreignUser is written only when the
// server runs as another user; a name that is empty or does not fit is refused before a socket is
// made.
int connectTo(const std::string& name, std::optional<uid_t>* foreignUser, std::chrono::milliseconds waitForPlace) {
  sockaddr_un address;
  socklen_t length;
  if (!socketAddress(name, address, length)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const bool waits = waitForPlace.count() > 0;
  posix::Descriptor socket(newSocket(!waits));
  if (!socket) return -1;
  if (waits ? !connectWaiting(socket.get(), address, length, waitForPlace)
            : ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return -1;
  }
  // Checked before anything is sent: an abstract name has no file permissions, so another user's
  // process may hold it.
  const std::optional<posix::PeerCredentials> server = posix::peerCredentials(socket.get());
  if (!server) return -1;
  if (server->userID != ::geteuid()) {
    if (foreignUser) *foreignUser = server->userID;
    errno = EACCES;
    return -1;
  }
  return socket.release();
}

// A file already at the path makes bind fail with EADDRINUSE, even when its listener is gone;
// unlinkAddress removes it.
int listenAt(const std::string& name) {
  sockaddr_un address;
  socklen_t length;
  if (!socketAddress(name, address, length)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "listen at " + name);
  }
  posix::Descriptor socket(newSocket());
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen at " + name);
  }
  return socket.release();
}

// An abstract name goes with its socket, so only a file needs removing.
void unlinkAddress(const std::string& name) {
  if (isSocketFile(name)) ::unlink(name.c_str());
}

// EPERM means one peer was taken from the queue and refused, so others may still wait there;
// EAGAIN means none does.
int acceptSameUser(int listener) {
  posix::Descriptor peer;
  do {
    peer = posix::Descriptor(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  } while (!peer && errno == EINTR);
  if (!peer) return -1;
  // Another user's process may not reach a device's services: it is closed unseen.
  const std::optional<posix::PeerCredentials> credentials = posix::peerCredentials(peer.get());
  if (!credentials || credentials->userID != ::geteuid()) {
    errno = EPERM;
    return -1;
  }
  sizeBuffers(peer.get());
  return peer.release();
}

// Returns 0 or the error number itself, EAGAIN when there is no room now. A datagram goes whole or
// not at all, so there is no partial write to resume.
int sendDatagram(int socket, std::span<const std::uint8_t> bytes, std::span<const int> descriptors) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (wire::kMaxDescriptors + 1))] = {};
  if (descriptors.size() > wire::kMaxDescriptors + 1) return EINVAL;
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  if (!descriptors.empty()) {
    header.msg_control = control;
    // The space includes padding, the length below does not: on 64-bit, three descriptors take 32
    // and 28 bytes.
    header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  for (;;) {
    if (posix::sendMessageWithoutSignal(socket, &header, MSG_DONTWAIT) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Gives the datagram's size, 0 once the peer has closed, or -1.
ssize_t receiveDatagram(int socket, std::span<std::uint8_t> buffer, std::vector<posix::Descriptor>& descriptors) {
  descriptors.clear();
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (wire::kMaxDescriptors + 1))];
  iovec vector{buffer.data(), buffer.size()};
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t received = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (received < 0) return -1;
  // Each descriptor gets its owner before the truncation test, so that refusing the datagram
  // closes those that came with it.
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor;
      std::memcpy(&descriptor, CMSG_DATA(c) + i * sizeof(int), sizeof descriptor);
      descriptors.emplace_back(descriptor);
    }
  }
  // The part cut off is lost, so the datagram is refused whole. errno is set after the clear,
  // since closing may change it.
  if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    descriptors.clear();
    errno = EMSGSIZE;
    return -1;
  }
  return received;
}

// Writing leaves the file offset at the end, and a descriptor passed to another process shares
// that offset; hence the pread in readOutOfLine.
posix::Descriptor outOfLineCopy(std::span<const std::uint8_t> bytes) {
  posix::Descriptor file(::memfd_create("vnp.xpc.message", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return file;
  if (const int failure = vnbase::writeCompletely(file.get(), bytes.data(), bytes.size()); failure != 0) {
    errno = failure;
    return posix::Descriptor();
  }
  // The receiver reads what was sent, whatever this process does with the file afterwards.
  (void)::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return file;
}

std::optional<std::vector<std::uint8_t>> readOutOfLine(int descriptor) {
  struct stat status {};
  // A pipe or device has no size to go by and could keep the read waiting. The size is bounded
  // before memory is taken for it.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::uint64_t>(status.st_size) > wire::kMaxMessageSize) {
    return std::nullopt;
  }
  // Read from the start whatever the shared file offset says; a file that shrinks meanwhile is
  // refused, one that grows is read as far as its size said.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    // 0 means the file ended before its size said. An empty file never enters the loop and gives
    // empty bytes, not none.
    if (count <= 0) return std::nullopt;
    done += static_cast<std::size_t>(count);
  }
  return bytes;
}

}  // namespace vnp::xpc::seqpacket
