#include "SimulatorIPC/IPCFrame.h"

#include "SimulatorIPC/IPCError.h"

namespace vn {

std::array<std::uint8_t, 4> IPCFrame::header(std::int64_t size) {
  if (size < 1 || size > maximumSize) throw IPCError::invalidFrameSize(size);
  const auto n = static_cast<std::uint32_t>(size);
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

std::int64_t IPCFrame::size(ByteView header) {
  if (header.size() != 4) throw IPCError::invalidFrameSize(static_cast<std::int64_t>(header.size()));
  const std::int64_t size = (std::int64_t{header[0]} << 24) | (std::int64_t{header[1]} << 16) |
                            (std::int64_t{header[2]} << 8) | std::int64_t{header[3]};
  if (size < 1 || size > maximumSize) throw IPCError::invalidFrameSize(size);
  return size;
}

}  // namespace vn
