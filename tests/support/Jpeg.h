// Decodes a JPEG for tests that judge what an encoder produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vn::testing {

struct DecodedImage {
  int width = 0;
  int height = 0;
  // RGB, three bytes per pixel, rows packed.
  std::vector<std::uint8_t> rgb;

  const std::uint8_t* pixel(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// Nothing when the bytes are not a whole JPEG image.
std::optional<DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg);

}  // namespace vn::testing
