/*
 * Writes EBML elements as an ID, a content size and the content. Simple elements know their size
 * and go through header. A master's size is known only after its children, so beginMaster notes
 * where they start and endMaster inserts the size there; nested masters must be closed innermost
 * first.
 */
#include "VnVideoCore/Writers/EBML.h"

#include <bit>

namespace vn::EBML {

void id(vnbase::ByteWriter& out, std::uint32_t value) {
  // The ID is written as it stands, in the fewest bytes that hold it: 0x4286 takes 2.
  const int length = value >= 0x1000000 ? 4 : value >= 0x10000 ? 3 : value >= 0x100 ? 2 : 1;
  out.bigEndian(value, length);
}

void size(vnbase::ByteWriter& out, std::uint64_t value, int length) {
  if (length <= 0) return;
  // The marker bit sits just above the 7 * length value bits: 5 in 1 byte is 0x85, 500 in 2 bytes
  // is 0x41F4.
  out.bigEndian(value | (std::uint64_t{1} << (7 * length)), length);
}

int sizeLength(std::uint64_t value) {
  for (int length = 1; length < 8; ++length) {
    // All value bits set means an unknown size in EBML, so 126 fits in 1 byte but 127 takes 2.
    if (value < (std::uint64_t{1} << (7 * length)) - 1) return length;
  }
  return 8;
}

void header(vnbase::ByteWriter& out, std::uint32_t elementID, std::uint64_t contentSize) {
  id(out, elementID);
  size(out, contentSize, sizeLength(contentSize));
}

void binary(vnbase::ByteWriter& out, std::uint32_t elementID, ByteView content) {
  header(out, elementID, content.size());
  out.append(content);
}

void unsignedInteger(vnbase::ByteWriter& out, std::uint32_t elementID, std::uint64_t value) {
  // Zero still takes one byte, and 256 takes two.
  int length = 1;
  while (length < 8 && (value >> (8 * length)) != 0) ++length;
  header(out, elementID, static_cast<std::uint64_t>(length));
  out.bigEndian(value, length);
}

void string(vnbase::ByteWriter& out, std::uint32_t elementID, const std::string& text) {
  header(out, elementID, text.size());
  out.text(text);
}

void float64(vnbase::ByteWriter& out, std::uint32_t elementID, double value) {
  header(out, elementID, 8);
  out.bigEndian64(std::bit_cast<std::uint64_t>(value));
}

std::size_t beginMaster(vnbase::ByteWriter& out, std::uint32_t elementID) {
  id(out, elementID);
  return out.size();
}

void endMaster(vnbase::ByteWriter& out, std::size_t childrenStart) {
  const std::uint64_t childrenSize = out.size() - childrenStart;
  vnbase::ByteWriter sizeBytes;
  size(sizeBytes, childrenSize, sizeLength(childrenSize));
  // The insertion shifts the children, so offsets noted inside them no longer hold.
  out.insert(childrenStart, sizeBytes.bytes());
}

}  // namespace vn::EBML
