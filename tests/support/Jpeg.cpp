/*
 * Decodes a JPEG in memory through TurboJPEG: the header gives the dimensions, they size the
 * buffer, and the pixels are decoded into it.
 */
#include "tests/support/Jpeg.h"

#include <turbojpeg.h>

namespace vn::testing {

std::optional<DecodedImage> decodeJpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  std::optional<DecodedImage> image;
  auto* bytes = const_cast<unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) == 0) {
    DecodedImage decoded{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // Pitch 0 means rows of width * 3 bytes, as the buffer holds them: 4 by 2 pixels fill 24.
    if (tjDecompress2(handle, bytes, size, decoded.rgb.data(), width, 0, height, TJPF_RGB, 0) == 0) {
      image = std::move(decoded);
    }
  }
  tjDestroy(handle);
  return image;
}

}  // namespace vn::testing
