// Any bytes as an image source: its type, the sizes its header gives and the decoding of image 0
// under the size limits. A decoded image has the size the decoder reported and no more pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vnp/imageio/ImageIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = vnp::imageio::ImageSource::createWithData(std::vector<std::uint8_t>(data, data + size));
  if (source->count() == 0) return 0;
  auto properties = source->copyPropertiesAtIndex(0);
  if (!properties) std::abort();
  auto image = source->createImageAtIndex(0);
  if (!image) return 0;
  if (image->width() > vnp::imageio::kMaxDecodedSide || image->height() > vnp::imageio::kMaxDecodedSide ||
      image->bytesPerRow() < image->width() * 4) {
    std::abort();
  }
  // Touch the last row: it must lie inside the image's pixels.
  volatile std::uint8_t last = image->row(image->height() - 1)[image->width() * 4 - 1];
  (void)last;
  return 0;
}
