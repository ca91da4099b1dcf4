/*
 * Does the blocking work on Unix-domain sockets: it connects and checks the peer's user, moves
 * whole frames, and prepares the directory that holds a socket. IPCFrame sets the frame layout and
 * size limits, while the code here deals with partial sends, interrupted calls and streams that
 * end early. Socket trouble and directories that are not private are thrown as IPCError;
 * file-system failures are thrown as a POSIX-domain error that carries the path.
 */
#include "SimulatorIPC/IPCSocket.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCFrame.h"
#include "vnbase/io/IO.h"
#include "vnp/fnd/Error.h"
#include "vnp/posix/Socket.h"

namespace vn {

namespace {

[[noreturn]] void throwPOSIXError(int errorNumber, const std::string& what, const std::string& path) {
  throw vnp::fnd::Error(vnp::fnd::kPOSIXErrorDomain, errorNumber,
                        {{vnp::fnd::kLocalizedDescriptionKey, what + " " + path + ": " + std::strerror(errorNumber)},
                         {vnp::fnd::kFilePathErrorKey, path}});
}

// Sorts out the result of one complete read. On a blocking socket, EAGAIN means that the receive
// time-out ran out. A count that falls short means the stream ended, whether between two frames or
// inside one.
void readExactly(int fileDescriptor, std::uint8_t* bytes, std::size_t count) {
  const ssize_t received = vnbase::readCompletely(fileDescriptor, bytes, count);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw IPCError(IPCError::TimedOut{});
  if (received < 0) throw IPCError(IPCError::Failed{"read", errno});
  if (static_cast<std::size_t>(received) < count) throw IPCError(IPCError::Closed{});
}

// Each missing component is made with owner-only permissions, like the directory itself.
void makeDirectories(const std::string& path) {
  // Cuts the path at each slash after the first character: /a/b/c makes /a, /a/b and then /a/b/c.
  // EEXIST counts as done, which also covers doubled and trailing slashes.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    // Only an empty path gives an empty prefix; it passes here and then fails in
    // prepareDirectory's lstat.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), IPCSocket::ownerOnlyPermissions) != 0 && errno != EEXIST) {
      throwPOSIXError(errno, "Could not create the directory", prefix);
    }
    // Must return before the loop steps on: npos + 1 is 0, so the search would start over.
    if (end == std::string::npos) return;
  }
}

}  // namespace

sockaddr_un IPCSocket::address(const std::string& path) {
  if (static_cast<std::int64_t>(path.size()) > pathCapacity - 1)
    throw IPCError(IPCError::PathTooLong{path, pathCapacity});
  // Zeroed first, because the copy below brings no terminating zero of its own.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

std::optional<vnp::posix::Descriptor> IPCSocket::connect(const std::string& path, int timeoutSeconds) {
  const sockaddr_un socketAddress = address(path);
  vnp::posix::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  // Set first, the send time-out also bounds the connect: a server that stopped accepting leaves
  // it waiting on a full backlog.
  setTimeout(socket.get(), timeoutSeconds);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
    return std::nullopt;
  }
  // Another local user could serve a socket at a path we were led to; only our own user may answer.
  const std::optional<uid_t> peer = peerUserID(socket.get());
  // A peer the system cannot identify is refused just like a foreign one.
  if (!peer || *peer != ::getuid()) {
    throw IPCError(IPCError::ForeignPeer{path, peer ? static_cast<std::int64_t>(*peer) : -1});
  }
  return socket;
}

void IPCSocket::setTimeout(int fileDescriptor, int seconds) {
  timeval timeout{};
  timeout.tv_sec = seconds;
  (void)::setsockopt(fileDescriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  (void)::setsockopt(fileDescriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::optional<uid_t> IPCSocket::peerUserID(int fileDescriptor) {
  const std::optional<vnp::posix::PeerCredentials> credentials = vnp::posix::peerCredentials(fileDescriptor);
  if (!credentials) return std::nullopt;
  return credentials->userID;
}

void IPCSocket::writeFrame(int fileDescriptor, ByteView payload, const SendMessage& send, std::size_t alreadySent) {
  // Throws for an empty or oversized payload before this call sends a byte.
  auto header = IPCFrame::header(static_cast<std::int64_t>(payload.size()));
  const std::size_t frameSize = header.size() + payload.size();
  // Header and payload in one send where the socket takes them, so the reader wakes once per frame.
  for (std::size_t sent = alreadySent; sent < frameSize;) {
    // The parts are rebuilt from `sent` on each pass. With a 10-byte payload, sent = 2 gives the
    // last 2 header bytes and all 10 payload bytes; sent = 7 skips the header and gives the 7
    // bytes from payload offset 3.
    iovec parts[2];
    std::size_t count = 0;
    if (sent < header.size()) parts[count++] = {header.data() + sent, header.size() - sent};
    const std::size_t payloadSent = sent > header.size() ? sent - header.size() : 0;
    // The cast is there because iovec has no const pointer; sending only reads the bytes.
    parts[count++] = {const_cast<std::uint8_t*>(payload.data()) + payloadSent, payload.size() - payloadSent};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t result = send(fileDescriptor, &message, 0);
    // An interrupted send took nothing, so the same range is tried again.
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) throw IPCError(IPCError::Failed{"write", errno});
    // The loop condition leaves at least one byte to send, so zero means no progress, and going on
    // could spin forever.
    if (result == 0) throw IPCError(IPCError::Closed{});
    sent += static_cast<std::size_t>(result);
  }
}

Bytes IPCSocket::readFrame(int fileDescriptor) {
  return IPCFrame::read(
      [fileDescriptor](std::uint8_t* bytes, std::size_t count) { readExactly(fileDescriptor, bytes, count); });
}

void IPCSocket::prepareDirectory(const std::string& path) {
  makeDirectories(path);
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throwPOSIXError(errno, "Could not inspect the directory", path);
  // lstat describes a link itself, so even the user's own link is refused here; chmod below would
  // follow it to its target.
  if (S_ISLNK(status.st_mode) || status.st_uid != ::getuid()) throw IPCError(IPCError::SharedDirectory{path});
  if (!S_ISDIR(status.st_mode)) throwPOSIXError(ENOTDIR, "Could not create the directory", path);
  // mkdir's mode is narrowed by the umask and an existing directory keeps its old mode, so the
  // exact mode is set here.
  if (::chmod(path.c_str(), ownerOnlyPermissions) != 0) {
    throwPOSIXError(errno, "Could not set the permissions of", path);
  }
}

void IPCSocket::requirePrivateDirectory(const std::string& path, bool creating) {
  // Makes the last component only: unlike in prepareDirectory, a missing parent is an error.
  if (creating && ::mkdir(path.c_str(), ownerOnlyPermissions) != 0 && errno != EEXIST) {
    throwPOSIXError(errno, "Could not create the directory", path);
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT && !creating) return;
    throwPOSIXError(errno, "Could not inspect the directory", path);
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) throw IPCError(IPCError::SharedDirectory{path});
  // The mask picks the group and other bits: 0755 leaves 055, which is repaired when creating and
  // refused otherwise, while 0700 leaves 0.
  if ((status.st_mode & 077) != 0) {
    if (!creating || ::chmod(path.c_str(), ownerOnlyPermissions) != 0) throw IPCError(IPCError::SharedDirectory{path});
  }
}

}  // namespace vn
