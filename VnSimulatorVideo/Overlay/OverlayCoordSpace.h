// Where y = 0 lies for overlay shapes: the top of the composed picture (above the top bar) or the
// top of the simulator's screen. x is the same in both.
#pragma once

#include <array>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

enum class OverlayCoordSpace { composed, device };

template <>
struct TextSet<OverlayCoordSpace> {
  static constexpr std::array<std::string_view, 2> texts{"composed", "device"};
};

}  // namespace vn
