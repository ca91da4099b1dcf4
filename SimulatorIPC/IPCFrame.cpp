/*
 * Frames payloads for a byte stream: a writer gets the checked length prefix, and the reader
 * checks the same range before it collects the payload.
 */
#include "SimulatorIPC/IPCFrame.h"

#include <algorithm>

#include "SimulatorIPC/IPCError.h"
#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vn {

std::array<std::uint8_t, 4> IPCFrame::header(std::int64_t size) {
  if (size < 1 || size > maximumSize) throw IPCError(IPCError::InvalidFrameSize{size});
  vnbase::ByteWriter out(4);
  // The range check above makes this narrowing lossless: a size of 258 becomes the bytes 0, 0, 1,
  // 2.
  out.bigEndian32(static_cast<std::uint32_t>(size));
  std::array<std::uint8_t, 4> header;
  std::ranges::copy(out.bytes(), header.begin());
  return header;
}

std::int64_t IPCFrame::size(ByteView header) {
  if (header.size() != 4) throw IPCError(IPCError::InvalidFrameSize{static_cast<std::int64_t>(header.size())});
  const std::int64_t size = vnbase::ByteReader(header).bigEndian32();
  if (size < 1 || size > maximumSize) throw IPCError(IPCError::InvalidFrameSize{size});
  return size;
}

Bytes IPCFrame::read(const std::function<void(std::uint8_t* bytes, std::size_t count)>& readExactly) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::uint8_t header[4];
  readExactly(header, sizeof header);
  const auto total = static_cast<std::size_t>(size(ByteView(header, sizeof header)));
  Bytes payload;
  // Each piece must arrive before the payload grows again: 150000 bytes come as 65536, 65536 and
  // 18928.
  while (payload.size() < total) {
    const std::size_t start = payload.size();
    payload.resize(start + std::min(kChunk, total - start));
    readExactly(payload.data() + start, payload.size() - start);
  }
  return payload;
}

}  // namespace vn
