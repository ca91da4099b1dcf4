// A frame: a 4-byte big-endian payload length (1 to 16 MiB), then the payload.
#pragma once

#include <array>
#include <cstdint>

#include "VnControlCore/Utility/DataConsumer.h"

namespace vn {

struct IPCFrame {
  static constexpr std::int64_t maximumSize = 16 * 1024 * 1024;

  // Fails with invalidFrameSize for a size below 1 or above maximumSize.
  static std::array<std::uint8_t, 4> header(std::int64_t size);
  // Fails with invalidFrameSize carrying the header's length when it is not 4 bytes, or the
  // announced size when it is out of range.
  static std::int64_t size(ByteView header);
};

}  // namespace vn
