// The reading side of the gdb remote protocol as the stand-in debug server speaks it: packets
// "$<payload>#<two hex digits>" whose checksum is the payload's byte sum modulo 256, the
// acknowledgements "+" and "-", and the interrupt byte 0x03. Bytes outside a packet are skipped;
// a packet longer than the bound is dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vnsim {

class GdbRemoteReader {
 public:
  static constexpr std::size_t kLargestPacket = 64 * 1024;

  struct Event {
    enum class Kind { packet, badChecksum, tooLarge, ack, nack, interrupt };
    Kind kind;
    // The payload of a packet; empty otherwise.
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  // The events the bytes complete, in order; an incomplete packet waits for the next bytes.
  std::vector<Event> feed(std::string_view bytes);

  static std::uint8_t checksum(std::string_view payload);
  // "$<payload>#<checksum>"
  static std::string frame(std::string_view payload);

 private:
  enum class State { outside, payload, checksumHigh, checksumLow };
  State state_ = State::outside;
  std::string payload_;
  bool overflowed_ = false;
  int high_ = 0;
};

}  // namespace vnsim
