// EBML, the element encoding of Matroska and WebM: ID bytes, a variable-length size, content.
// Elements are written into a ByteWriter; a master element's size goes in front of its children
// once they are written, so no child is built apart and copied in.
#pragma once

#include <cstdint>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vn::EBML {

// The ID's own value in 1 to 4 big-endian bytes (its class marker bits are part of the value).
void id(vnbase::ByteWriter& out, std::uint32_t value);
// `value` in `length` bytes with the length marker bit set; length 0 writes nothing.
void size(vnbase::ByteWriter& out, std::uint64_t value, int length);
// The smallest size length whose all-ones (unknown) value exceeds `value`.
int sizeLength(std::uint64_t value);

// An element's ID and size, for `contentSize` bytes of content the caller writes next.
void header(vnbase::ByteWriter& out, std::uint32_t elementID, std::uint64_t contentSize);
void binary(vnbase::ByteWriter& out, std::uint32_t elementID, ByteView content);
// The fewest big-endian bytes, at least one.
void unsignedInteger(vnbase::ByteWriter& out, std::uint32_t elementID, std::uint64_t value);
void string(vnbase::ByteWriter& out, std::uint32_t elementID, const std::string& text);
// An 8-byte IEEE 754 double.
void float64(vnbase::ByteWriter& out, std::uint32_t elementID, double value);

// A master element: beginMaster writes the ID and returns where the children start; endMaster
// puts their total size in front of them.
std::size_t beginMaster(vnbase::ByteWriter& out, std::uint32_t elementID);
void endMaster(vnbase::ByteWriter& out, std::size_t childrenStart);

}  // namespace vn::EBML
