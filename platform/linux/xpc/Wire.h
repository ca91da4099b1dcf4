// The stand-in's wire format: one datagram per message, a fixed header and one encoded object,
// with the message's descriptors in the same datagram's ancillary data.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "vnp/xpc/Object.h"

namespace vnp::xpc::wire {

enum Flag : std::uint32_t {
  kExpectsReply = 1u << 0,
  kIsReply = 1u << 1,
  kBarrierAck = 1u << 2,
  kInterrupt = 1u << 3,
  // A header-only carrier whose first descriptor holds the whole encoded message (see
  // seqpacket::outOfLineCopy): the message's own descriptors follow that one.
  kOutOfLine = 1u << 4,
  // The listener's last word before it closes the connection: an error saying why.
  kDropped = 1u << 5,
};

struct Header {
  std::uint64_t id = 0;
  std::uint64_t replyTo = 0;
  std::uint32_t flags = 0;
};

inline constexpr std::size_t kHeaderSize = 20;
// Bounds on what a peer may send. The kernel caps socket buffers (net.core.wmem_max, 208 KiB on a
// stock kernel) below the largest message, so a message above kMaxInlineSize travels out of line.
inline constexpr std::size_t kMaxMessageSize = 1u << 20;
inline constexpr std::size_t kMaxInlineSize = 64u << 10;
inline constexpr std::size_t kMaxDescriptors = 64;

// A message that cannot be encoded, or a datagram that does not decode.
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~WireError() override;
};

struct EncodedMessage {
  std::vector<std::uint8_t> bytes;
  // Borrowed from the body's descriptor objects: valid while the body lives.
  std::vector<int> descriptors;
  std::size_t objects = 0;  // in the body, each an allocation of its own
};

// Encodes the header and, when present, the body. Connections cannot be sent.
EncodedMessage encode(const Header& header, const Object* body);

struct DecodedMessage {
  Header header;
  ObjectRef body;  // null when the datagram carries a header only
  // What the message came as: its encoded bytes, the objects its body made and the descriptors it
  // carried.
  std::size_t size = 0;
  std::size_t objects = 0;
  std::size_t descriptors = 0;
};

// Decodes an untrusted datagram. Descriptor objects get duplicates of the received descriptors,
// which stay the caller's to close.
DecodedMessage decode(std::span<const std::uint8_t> datagram, std::span<const int> descriptors);

}  // namespace vnp::xpc::wire
