#include "VnVideoCore/Writers/EBML.h"

#include <bit>
#include <cstring>

namespace vn::EBML {

Bytes id(std::uint32_t value) {
  const int length = value >= 0x1000000 ? 4 : value >= 0x10000 ? 3 : value >= 0x100 ? 2 : 1;
  Bytes out;
  for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

Bytes size(std::uint64_t value, int length) {
  Bytes out;
  if (length <= 0) return out;
  const std::uint64_t marked = value | (std::uint64_t{1} << (7 * length));
  for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(marked >> (8 * i)));
  return out;
}

int sizeLength(std::uint64_t value) {
  for (int length = 1; length < 8; ++length) {
    if (value < (std::uint64_t{1} << (7 * length)) - 1) return length;
  }
  return 8;
}

Bytes Writer::binary(std::uint32_t elementID, ByteView content) {
  Bytes out = id(elementID);
  Bytes sizeBytes = size(content.size(), sizeLength(content.size()));
  out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Writer::unsignedInteger(std::uint32_t elementID, std::uint64_t value) {
  Bytes content;
  int length = 1;
  while (length < 8 && (value >> (8 * length)) != 0) ++length;
  for (int i = length - 1; i >= 0; --i) content.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return binary(elementID, content);
}

Bytes Writer::string(std::uint32_t elementID, const std::string& text) {
  return binary(elementID, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes Writer::float64(std::uint32_t elementID, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Bytes content;
  for (int i = 7; i >= 0; --i) content.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return binary(elementID, content);
}

Bytes Writer::master(std::uint32_t elementID, std::initializer_list<ByteView> children) {
  Bytes content;
  for (auto child : children) content.insert(content.end(), child.begin(), child.end());
  return binary(elementID, content);
}

}  // namespace vn::EBML
