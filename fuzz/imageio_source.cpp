// Any bytes as an image source: its type, the sizes its header gives and the decoding of image 0
// under the size limits. A decoded image has the size the decoder reported and no more pixels, and
// no more than its bytes can make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/Amplification.h"
#include "platform/linux/imageio/Codecs.h"
#include "vnp/imageio/ImageIO.h"

namespace {

using vnp::imageio::codecs::kDecodedBitsOfAnySource;
using vnp::imageio::codecs::kMaxDecodedBitsPerByte;

// A decoded image is at most a pixel for each bit its bytes can make, four bytes a pixel; beside it
// a decoder may hold the samples it made, of no more bits.
constexpr vn::fuzz::Allowance kAllowance{.held = 4 * kMaxDecodedBitsPerByte + kMaxDecodedBitsPerByte / 8 + 8,
                                         .built = 4 * kMaxDecodedBitsPerByte,
                                         .constant = (1 << 20) + 5 * kDecodedBitsOfAnySource};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  auto source = vnp::imageio::ImageSource::createWithData(std::vector<std::uint8_t>(data, data + size));
  if (source->count() == 0) return 0;
  auto properties = source->copyPropertiesAtIndex(0);
  if (!properties) std::abort();
  auto image = source->createImageAtIndex(0);
  if (!image) return 0;
  bound.built(image->bytesPerRow() * image->height());
  if (image->width() > vnp::imageio::kMaxDecodedSide || image->height() > vnp::imageio::kMaxDecodedSide ||
      image->bytesPerRow() < image->width() * 4) {
    std::abort();
  }
  // Touch the last row: it must lie inside the image's pixels.
  volatile std::uint8_t last = image->row(image->height() - 1)[image->width() * 4 - 1];
  (void)last;
  return 0;
}
