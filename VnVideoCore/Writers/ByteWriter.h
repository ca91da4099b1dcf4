// The one way the stream formats compose bytes: numbers in either byte order, raw bytes and text
// appended, and fields whose value is known only later (a box or section size) filled in where
// they were reserved. Every format builder writes through it; none keeps its own shifting loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t expectedSize) { bytes_.reserve(expectedSize); }

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void bigEndian16(std::uint16_t value) { bigEndian(value, 2); }
  void bigEndian32(std::uint32_t value) { bigEndian(value, 4); }
  void bigEndian64(std::uint64_t value) { bigEndian(value, 8); }
  void littleEndian32(std::uint32_t value) { littleEndian(value, 4); }
  // The low `count` bytes of `value` (1 to 8), most significant first.
  void bigEndian(std::uint64_t value, int count);
  // The low `count` bytes of `value` (1 to 8), least significant first.
  void littleEndian(std::uint64_t value, int count);

  void append(ByteView bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // The text's bytes, without a terminator.
  void text(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void fill(std::size_t count, std::uint8_t value = 0) { bytes_.insert(bytes_.end(), count, value); }

  // Reserves `count` zero bytes for a field filled in later; returns where they start.
  std::size_t reserve(std::size_t count);
  // Fills `count` bytes at `offset` (already written) with `value`, most significant first.
  void patchBigEndian(std::size_t offset, std::uint64_t value, int count);
  // Puts bytes in front of everything written from `offset` on: for a size whose own length
  // depends on the value, as EBML's does.
  void insert(std::size_t offset, ByteView bytes);

  std::size_t size() const { return bytes_.size(); }
  // Everything written from `offset` on.
  ByteView from(std::size_t offset) const { return ByteView(bytes_).subspan(offset); }
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

}  // namespace vn
