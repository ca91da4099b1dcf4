// Turns a screenshot request and the size of the captured image into a plan: the crop in image
// pixels, one scale factor and the output size. Pure; every invalid request fails with a
// ScreenshotGeometryError before any image work, and no number that is not finite reaches an
// integer.
#pragma once

#include <optional>

#include "VnControlCore/Configuration/ScreenshotConfiguration.h"
#include "VnControlCore/Configuration/ScreenshotGeometryError.h"

namespace vn {

struct ScreenshotGeometry {
  static ScreenshotPlan plan(const ScreenshotConfiguration& configuration, vnp::cg::CGSize sourceSize,
                             std::optional<double> screenScale);

  // The crop in source pixels: made integral and cut to the source.
  static vnp::cg::CGRect clampedCropRect(vnp::cg::CGRect cropRect, double pointsToPixels, vnp::cg::CGSize sourceSize);
  // At most 1: a screenshot is never enlarged.
  static double scaleFactor(const ScreenshotScale& scale, vnp::cg::CGSize baseSize, double pointsToPixels);
};

}  // namespace vn
