// Pixels added around the display's picture in every encoded frame.
#pragma once

#include <cstdint>

namespace vn {

struct VideoStreamEdgeInsets {
  std::uint64_t top = 0;
  std::uint64_t bottom = 0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;

  bool isZero() const { return top == 0 && bottom == 0 && left == 0 && right == 0; }
  bool operator==(const VideoStreamEdgeInsets&) const = default;
};

}  // namespace vn
