// IOKit's serialisation of a property-list dictionary.
#pragma once

#include <optional>

#include "vnp/cf/Value.h"

namespace vnp::iokit {

inline constexpr unsigned kIOCFSerializeToBinary = 1;

// The dictionary's bytes in the binary form (options 1), or none when it holds what a property
// list cannot. Only the binary form exists here.
std::optional<cf::Data> IOCFSerialize(const cf::Dict& dictionary, unsigned options);

}  // namespace vnp::iokit
