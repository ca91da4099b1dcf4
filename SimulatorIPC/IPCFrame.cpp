#include "SimulatorIPC/IPCFrame.h"

#include <algorithm>

#include "SimulatorIPC/IPCError.h"

namespace vn {

std::array<std::uint8_t, 4> IPCFrame::header(std::int64_t size) {
  if (size < 1 || size > maximumSize) throw IPCError(IPCError::InvalidFrameSize{size});
  const auto n = static_cast<std::uint32_t>(size);
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

std::int64_t IPCFrame::size(ByteView header) {
  if (header.size() != 4) throw IPCError(IPCError::InvalidFrameSize{static_cast<std::int64_t>(header.size())});
  const std::int64_t size = (std::int64_t{header[0]} << 24) | (std::int64_t{header[1]} << 16) |
                            (std::int64_t{header[2]} << 8) | std::int64_t{header[3]};
  if (size < 1 || size > maximumSize) throw IPCError(IPCError::InvalidFrameSize{size});
  return size;
}

Bytes IPCFrame::read(const std::function<void(std::uint8_t* bytes, std::size_t count)>& readExactly) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::uint8_t header[4];
  readExactly(header, sizeof header);
  const auto total = static_cast<std::size_t>(size(ByteView(header, sizeof header)));
  Bytes payload;
  while (payload.size() < total) {
    const std::size_t start = payload.size();
    payload.resize(start + std::min(kChunk, total - start));
    readExactly(payload.data() + start, payload.size() - start);
  }
  return payload;
}

}  // namespace vn
