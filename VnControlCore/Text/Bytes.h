// A byte string, and a view of one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vn {

using Bytes = std::vector<std::uint8_t>;
// Lent for the length of a call (a chunk handed to a sink, say): whoever keeps it copies it.
using ByteView = std::span<const std::uint8_t>;

}  // namespace vn
