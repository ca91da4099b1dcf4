/*
 * Composes integers byte by byte with shifts, so the output does not depend on the host's byte
 * order.
 */
#include "VnVideoCore/Writers/ByteWriter.h"

namespace vn {

void ByteWriter::bigEndian(std::uint64_t value, int count) {
  // For count 2, 0x1234 is shifted by 8 and then by 0, giving 12 34.
  for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ByteWriter::littleEndian(std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::size_t ByteWriter::reserve(std::size_t count) {
  const std::size_t offset = bytes_.size();
  fill(count);
  return offset;
}

void ByteWriter::patchBigEndian(std::size_t offset, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) {
    // at() throws when the field runs past the bytes already written; a patch never grows the
    // buffer.
    bytes_.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
  }
}

void ByteWriter::insert(std::size_t offset, ByteView bytes) {
  // Later bytes move back, so offsets noted beyond this point go stale.
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin(), bytes.end());
}

}  // namespace vn
