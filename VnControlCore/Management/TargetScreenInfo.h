// A target's screen: size in pixels and pixels per point.
#pragma once

#include <cstdint>
#include <string>

namespace vn {

struct TargetScreenInfo {
  std::uint64_t widthPixels = 0;
  std::uint64_t heightPixels = 0;
  float scale = 0;

  // "Screen Pixels <width>,<height> | Scale <scale with six decimals>X"
  std::string description() const;
};

}  // namespace vn
