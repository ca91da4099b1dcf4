// `byteView(text)` views a text's characters as the bytes a data consumer takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "VnControlCore/IO/DataConsumer.h"

namespace vn::testing {

inline ByteView byteView(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vn::testing
