// EBML, the element encoding of Matroska and WebM: ID bytes, a variable-length size, content.
#pragma once

#include <cstdint>
#include <string>

#include "VnControlCore/Utility/DataConsumer.h"

namespace vn::EBML {

// The ID's own value in 1 to 4 big-endian bytes (its class marker bits are part of the value).
Bytes id(std::uint32_t value);
// `value` in `length` bytes with the length marker bit set; length 0 gives no bytes.
Bytes size(std::uint64_t value, int length);
// The smallest size length whose all-ones (unknown) value exceeds `value`.
int sizeLength(std::uint64_t value);

// Builds elements; each call returns one complete element.
struct Writer {
  static Bytes binary(std::uint32_t elementID, ByteView content);
  // The fewest big-endian bytes, at least one.
  static Bytes unsignedInteger(std::uint32_t elementID, std::uint64_t value);
  static Bytes string(std::uint32_t elementID, const std::string& text);
  // An 8-byte IEEE 754 double.
  static Bytes float64(std::uint32_t elementID, double value);
  // An element whose content is the given elements back to back.
  static Bytes master(std::uint32_t elementID, std::initializer_list<ByteView> children);
};

}  // namespace vn::EBML
