// The one way the project composes bytes: numbers in either byte order, raw bytes and text
// appended, and fields whose value is known only later (a box or section size) filled in where
// they were reserved. Every format builder writes through it, from the stream formats to the IPC
// frames, the HID messages and the stand-in's stubs; none keeps its own shifting loops. The one
// exception is the stand-in's HID message builders, which fill the platform's fixed C layout in
// place, in host order, for a caller that frees it with free().
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace vnbase {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t expectedSize) { bytes_.reserve(expectedSize); }
  // Continues after bytes written elsewhere, for a message that another builder began.
  explicit ByteWriter(std::vector<std::uint8_t> start) : bytes_(std::move(start)) {}

  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void bigEndian16(std::uint16_t value) { bigEndian(value, 2); }
  void bigEndian32(std::uint32_t value) { bigEndian(value, 4); }
  void bigEndian64(std::uint64_t value) { bigEndian(value, 8); }
  void littleEndian32(std::uint32_t value) { littleEndian(value, 4); }
  void littleEndian64(std::uint64_t value) { littleEndian(value, 8); }
  // The low `count` bytes of `value` (1 to 8), most significant first.
  void bigEndian(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  // The low `count` bytes of `value` (1 to 8), least significant first.
  void littleEndian(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  void append(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // The text's bytes, without a terminator.
  void text(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void fill(std::size_t count, std::uint8_t value = 0) { bytes_.insert(bytes_.end(), count, value); }

  // Reserves `count` zero bytes for a field filled in later; returns where they start.
  std::size_t reserve(std::size_t count) {
    const std::size_t offset = bytes_.size();
    fill(count);
    return offset;
  }
  // Fills `count` bytes at `offset` (already written) with `value`, most significant first.
  void patchBigEndian(std::size_t offset, std::uint64_t value, int count) {
    auto* bytes = patched(offset, static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
  }
  // Fills `count` bytes at `offset` (already written) with `value`, least significant first.
  void patchLittleEndian(std::size_t offset, std::uint64_t value, int count) {
    auto* bytes = patched(offset, static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void patchLittleEndian32(std::size_t offset, std::uint32_t value) { patchLittleEndian(offset, value, 4); }
  // The double's IEEE 754 bits, least significant byte first.
  void patchLittleEndianDouble(std::size_t offset, double value) {
    patchLittleEndian(offset, std::bit_cast<std::uint64_t>(value), 8);
  }
  // Overwrites bytes already written, from `offset` on.
  void patch(std::size_t offset, std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), patched(offset, bytes.size()));
  }
  // Puts bytes in front of everything written from `offset` on: for a size whose own length
  // depends on the value, as EBML's does.
  void insert(std::size_t offset, std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin(), bytes.end());
  }

  std::size_t size() const { return bytes_.size(); }
  // Everything written from `offset` on.
  std::span<const std::uint8_t> from(std::size_t offset) const {
    return std::span<const std::uint8_t>(bytes_).subspan(offset);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  // Where `count` bytes at `offset` are overwritten; a patch reaching past what is written throws
  // before it changes a byte.
  std::uint8_t* patched(std::size_t offset, std::size_t count) {
    if (offset > bytes_.size() || count > bytes_.size() - offset)
      throw std::out_of_range("ByteWriter: patch past the end");
    return bytes_.data() + offset;
  }

  std::vector<std::uint8_t> bytes_;
};

}  // namespace vnbase
