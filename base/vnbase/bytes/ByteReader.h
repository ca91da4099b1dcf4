// Reads what ByteWriter writes: numbers in either byte order and runs of bytes, from a cursor that
// moves past each. A read past the end throws UnreadableBytes and moves nothing, so a parser
// checks remaining() where short input is expected, or turns the throw into its own error.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vnbase/bytes/UnreadableBytes.h"

namespace vnbase {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0) : bytes_(bytes) { seek(offset); }

  std::uint8_t u8() { return static_cast<std::uint8_t>(bigEndian(1)); }
  std::uint16_t bigEndian16() { return static_cast<std::uint16_t>(bigEndian(2)); }
  std::uint32_t bigEndian32() { return static_cast<std::uint32_t>(bigEndian(4)); }
  std::uint64_t bigEndian64() { return bigEndian(8); }
  std::uint32_t littleEndian32() { return static_cast<std::uint32_t>(littleEndian(4)); }
  std::uint64_t littleEndian64() { return littleEndian(8); }
  double littleEndianDouble() { return std::bit_cast<double>(littleEndian(8)); }
  // `count` bytes (0 to 8; none reads as zero), most significant first.
  std::uint64_t bigEndian(int count) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : take(static_cast<std::size_t>(count))) value = (value << 8) | byte;
    return value;
  }
  // `count` bytes (0 to 8; none reads as zero), least significant first.
  std::uint64_t littleEndian(int count) {
    std::uint64_t value = 0;
    auto bytes = take(static_cast<std::size_t>(count));
    for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
  }

  // The next `count` bytes, in place.
  std::span<const std::uint8_t> take(std::size_t count) {
    if (count > remaining()) throw UnreadableBytes("ByteReader: read past the end");
    auto bytes = bytes_.subspan(offset_, count);
    offset_ += count;
    return bytes;
  }
  void skip(std::size_t count) { take(count); }
  void seek(std::size_t offset) {
    if (offset > bytes_.size()) throw UnreadableBytes("ByteReader: seek past the end");
    offset_ = offset;
  }

  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace vnbase
