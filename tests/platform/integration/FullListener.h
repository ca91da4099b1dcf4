// A listener at an abstract address whose queue of newcomers is full, and which takes nobody until
// asked: what a client meets at a service that is busy, not gone.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "vnp/posix/Descriptor.h"

class FullListener {
 public:
  explicit FullListener(const std::string& address) {
    listening_ = vnp::posix::Descriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ::bind(listening_.get(), where(address), length(address));
    ::listen(listening_.get(), 0);  // a queue of one
    filler_ = vnp::posix::Descriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ::connect(filler_.get(), where(address), length(address));
  }

  // Takes the one who filled the queue, then gives the next newcomer within the time, if any.
  vnp::posix::Descriptor takeTheNext(int waitMs) {
    const vnp::posix::Descriptor first(::accept(listening_.get(), nullptr, nullptr));
    pollfd ready{listening_.get(), POLLIN, 0};
    if (::poll(&ready, 1, waitMs) != 1) return {};
    return vnp::posix::Descriptor(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  const sockaddr* where(const std::string& address) {
    address_ = {};
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path + 1, address.data(), address.size());
    return reinterpret_cast<const sockaddr*>(&address_);
  }
  static socklen_t length(const std::string& address) {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
  }

  sockaddr_un address_{};
  vnp::posix::Descriptor listening_;
  vnp::posix::Descriptor filler_;
};
