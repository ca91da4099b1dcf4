/*
 * Gives a frame source its printable form and the hash by which it keys the pusher pool's map.
 */
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"

#include "VnControlCore/Text/FourCharCode.h"

namespace vn {

std::string VideoFrameSource::description() const {
  return std::to_string(width) + "x" + std::to_string(height) + " " + fourCharCodeString(pixelFormat);
}

}  // namespace vn

// Combines the same three fields that equality compares, as equal sources must hash alike.
// Multiplying by 31 makes the order count, so swapped width and height normally differ.
std::size_t std::hash<vn::VideoFrameSource>::operator()(const vn::VideoFrameSource& source) const noexcept {
  std::size_t seed = std::hash<std::int64_t>()(source.width);
  seed = seed * 31 + std::hash<std::int64_t>()(source.height);
  return seed * 31 + std::hash<std::uint32_t>()(source.pixelFormat);
}
