// A bare client socket on a service's address, for the benchmarks that play a peer the library
// does not speak for.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "vnp/posix/Descriptor.h"

namespace vn::bench {

// A sequenced-packet socket connected to the address `name` (a socket file's path when it begins
// with "/", else an abstract name); invalid when refused.
inline vnp::posix::Descriptor connectTo(const std::string& name) {
  vnp::posix::Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) return {};
  const std::size_t offset = name.starts_with('/') ? 0 : 1;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (socket && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return {};
  return socket;
}

}  // namespace vn::bench
