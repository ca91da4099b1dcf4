// Turns a captured image into a ScreenshotResult: crops and scales it by a plan and encodes it as
// PNG, JPEG or TIFF. Encoded input that would come out unchanged is passed through untouched.
// Stateless; every operation throws ScreenshotRenderError (or, where said, ScreenshotGeometryError).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "VnControlCore/Configuration/ScreenshotConfiguration.h"
#include "VnControlCore/Screenshots/ScreenshotRenderError.h"
#include "vnp/cg/Image.h"

namespace vn {

struct ScreenshotRenderer {
  using Image = vnp::cg::ImageRef;

  static ScreenshotResult render(const Image& image, const ScreenshotPlan& plan, const ScreenshotEncoding& encoding,
                                 std::optional<double> screenScale);
  // An image already cropped and scaled, from a capture of `sourceSize`.
  static ScreenshotResult renderTransformed(const Image& image, vnp::cg::CGSize sourceSize,
                                            const ScreenshotEncoding& encoding, std::optional<double> screenScale);
  // Decodes, plans (geometry failures pass through) and renders encoded bytes; a PNG asked for
  // as PNG with neither crop nor scale comes back byte for byte.
  static ScreenshotResult renderEncoded(const std::vector<std::uint8_t>& encoded,
                                        const ScreenshotConfiguration& configuration,
                                        std::optional<double> screenScale);

  static Image transform(const Image& image, const ScreenshotPlan& plan);
  static std::vector<std::uint8_t> encode(const Image& image, const ScreenshotEncoding& encoding);
  // Stretched into a new bitmap with high-quality interpolation.
  static Image scale(const Image& image, vnp::cg::CGSize size);
};

}  // namespace vn
