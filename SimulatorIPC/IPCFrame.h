// A frame: a 4-byte big-endian payload length (1 to 16 MiB), then the payload.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

struct IPCFrame {
  static constexpr std::int64_t maximumSize = 16 * 1024 * 1024;

  // Fails with invalidFrameSize for a size below 1 or above maximumSize.
  static std::array<std::uint8_t, 4> header(std::int64_t size);
  // Fails with invalidFrameSize carrying the header's length when it is not 4 bytes, or the
  // announced size when it is out of range.
  static std::int64_t size(ByteView header);

  // Reads one frame through `readExactly`, which fills the bytes it is given or throws
  // (IPCError::closed at the end of the stream): a socket for IPCSocket::readFrame, memory for
  // tests and the fuzzer. The payload grows as it arrives, so an announced size alone takes no
  // memory.
  static Bytes read(const std::function<void(std::uint8_t* bytes, std::size_t count)>& readExactly);
};

}  // namespace vn
