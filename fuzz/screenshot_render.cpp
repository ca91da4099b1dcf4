// A screenshot request built from bytes (crop doubles including NaN and infinities, scale rule,
// unit, screen scale, encoding) over a small synthetic image: plan, transform and encode. What
// comes out has exactly the planned size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "VnControlCore/Configuration/ScreenshotGeometry.h"
#include "VnControlCore/Screenshots/ScreenshotRenderer.h"
#include "vnp/imageio/ImageIO.h"

namespace {

using namespace vn;

// Fuzzer bytes become one screenshot request, which is planned, rendered and read back, and the
// run aborts when the stages disagree about size. The reader hands out bytes front to back and
// gives zeros once they run out, so even empty input builds a complete request. Image sides are
// drawn first, then crop, scale rule, unit, screen scale and encoding; moving a draw changes what
// existing inputs mean. A geometry error ends the run quietly, since refusing a request is a valid
// answer.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // The first byte picks the kind, and five of its eight residues give a small fraction: a
  // dividend byte of 0x9C and a divisor byte of 3 give -100 / 4 = -25. Exhausted input lands on
  // NaN.
  double number() {
    switch (byte() % 8) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return byte() % 2 ? INFINITY : -INFINITY;
      case 2: {
        double raw = 0;
        for (std::size_t i = 0; i < sizeof raw; ++i) reinterpret_cast<std::uint8_t*>(&raw)[i] = byte();
        return raw;
      }
      default:
        return static_cast<double>(static_cast<std::int8_t>(byte())) / (1 + byte() % 4);
    }
  }
  // Stays within 255 of either 64-bit limit, or gives -128 to 127, so zero and negative limits
  // occur too.
  std::int64_t bound() {
    switch (byte() % 4) {
      case 0:
        return std::numeric_limits<std::int64_t>::min() + byte();
      case 1:
        return std::numeric_limits<std::int64_t>::max() - byte();
      default:
        return static_cast<std::int8_t>(byte());
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader reader(data, size);
  const std::size_t width = 1 + reader.byte() % 48;
  const std::size_t height = 1 + reader.byte() % 48;
  std::vector<std::uint8_t> pixels(width * height * 4, 0x80);
  auto image = vnp::cg::Image::make(width, height, width * 4, std::move(pixels), vnp::cg::ColorSpaceCreateDeviceRGB());

  ScreenshotConfiguration configuration;
  if (reader.byte() % 2) {
    configuration.cropRect = vnp::cg::CGRectMake(reader.number(), reader.number(), reader.number(), reader.number());
  }
  switch (reader.byte() % 3) {
    case 0:
      configuration.scale = ScreenshotScale::factor(reader.number());
      break;
    case 1: {
      std::optional<std::int64_t> maxWidth;
      std::optional<std::int64_t> maxHeight;
      if (reader.byte() % 2) maxWidth = reader.bound();
      if (reader.byte() % 2) maxHeight = reader.bound();
      configuration.scale = ScreenshotScale::fit(maxWidth, maxHeight);
      break;
    }
    default:
      configuration.scale = ScreenshotScale::native();
  }
  configuration.unit = reader.byte() % 2 ? ScreenshotUnit::points : ScreenshotUnit::pixels;
  std::optional<double> screenScale;
  if (reader.byte() % 2) screenScale = reader.number();
  switch (reader.byte() % 3) {
    case 0:
      configuration.encoding = ScreenshotEncoding::jpeg(reader.number());
      break;
    case 1:
      configuration.encoding = ScreenshotEncoding::tiff();
      break;
    default:
      configuration.encoding = ScreenshotEncoding::png();
  }

  ScreenshotPlan plan;
  try {
    plan =
        ScreenshotGeometry::plan(configuration, {static_cast<double>(width), static_cast<double>(height)}, screenScale);
  } catch (const ScreenshotGeometryError&) {
    return 0;
  }
  // Written as negated ranges so that a NaN side, for which every comparison is false, aborts as
  // well.
  if (!(plan.outputSize.width >= 1 && plan.outputSize.width <= static_cast<double>(width)) ||
      !(plan.outputSize.height >= 1 && plan.outputSize.height <= static_cast<double>(height))) {
    std::abort();
  }
  ScreenshotResult result;
  try {
    result = ScreenshotRenderer::render(image, plan, configuration.encoding, screenScale);
  } catch (const ScreenshotRenderError& error) {
    // The planner never sees the encoding, so a JPEG quality such as NaN is refused only here. Any
    // other render error contradicts the accepted plan.
    if (std::holds_alternative<ScreenshotRenderError::CompressionQualityOutOfRange>(error.value())) return 0;
    std::abort();
  }
  if (result.size != plan.outputSize) std::abort();
  auto decoded = vnp::imageio::ImageSource::createWithData(result.imageData);
  auto properties = decoded->copyPropertiesAtIndex(0);
  // Compares the size stored in the encoded bytes, not the one the renderer reports. The casts are
  // defined because both sides were bounded above.
  if (!properties || properties->pixelWidth != static_cast<std::int64_t>(plan.outputSize.width) ||
      properties->pixelHeight != static_cast<std::int64_t>(plan.outputSize.height)) {
    std::abort();
  }
  return 0;
}
