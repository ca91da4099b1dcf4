/*
 * Works out a screenshot in a fixed order: check the source size, settle how many pixels one unit
 * is worth, cut the crop to the image, then choose a factor for the area that remains. The plan
 * function drives the two helpers and hands both the same points-to-pixels ratio, so crop and fit
 * bounds are read in one unit. Nothing is remembered between calls, and a refused request leaves
 * as a thrown ScreenshotGeometryError.
 */
#include "VnControlCore/Configuration/ScreenshotGeometry.h"

#include <algorithm>
#include <cmath>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

using vnp::cg::CGRect;
using vnp::cg::CGSize;

// Each check below is written so that a NaN fails it.

ScreenshotPlan ScreenshotGeometry::plan(const ScreenshotConfiguration& configuration, CGSize sourceSize,
                                        std::optional<double> screenScale) {
  // Infinity passes the comparisons, so finiteness is tested separately. The fit ratios later
  // divide by these sizes, or by a crop cut from them, and rely on both being at least 1.
  if (!(sourceSize.width >= 1 && sourceSize.height >= 1) || !std::isfinite(sourceSize.width) ||
      !std::isfinite(sourceSize.height)) {
    throw ScreenshotGeometryError(ScreenshotGeometryError::SourceSizeNotPositive{sourceSize});
  }
  // Factor and Native hold no lengths, so with no crop the unit has nothing to convert. A request
  // in points then succeeds even on a target that reports no screen scale.
  const bool nothingInPoints =
      !configuration.cropRect && !std::holds_alternative<ScreenshotScale::Fit>(configuration.scale.value());
  double pointsToPixels = 1;
  if (configuration.unit == ScreenshotUnit::points && !nothingInPoints) {
    if (!screenScale || !(*screenScale > 0))
      throw ScreenshotGeometryError(ScreenshotGeometryError::ScreenScaleUnknown{});
    pointsToPixels = *screenScale;
  }
  ScreenshotPlan plan;
  CGSize base = sourceSize;
  // The crop becomes the base for scaling, so fit bounds limit the cropped area and not the whole
  // screen.
  if (configuration.cropRect) {
    plan.cropRect = clampedCropRect(*configuration.cropRect, pointsToPixels, sourceSize);
    base = plan.cropRect->size;
  }
  // The output is rounded half up, then raised to 1. A 1170x2532 base fitted to a width of 390
  // pixels gets factor 1/3 and becomes 390x844; a side of 2 pixels at factor 0.1 rounds to 0 and
  // is kept at 1.
  plan.scaleFactor = scaleFactor(configuration.scale, base, pointsToPixels);
  // The base is finite and the factor at most 1, so the output is never larger than the source.
  plan.outputSize = CGSize{std::max(1.0, std::floor(base.width * plan.scaleFactor + 0.5)),
                           std::max(1.0, std::floor(base.height * plan.scaleFactor + 0.5))};
  return plan;
}

CGRect ScreenshotGeometry::clampedCropRect(CGRect cropRect, double pointsToPixels, CGSize sourceSize) {
  if (!(cropRect.size.width > 0 && cropRect.size.height > 0)) {
    throw ScreenshotGeometryError(ScreenshotGeometryError::CropExtentNotPositive{cropRect});
  }
  // Conversion comes before rounding, so fractions are judged in pixels. The integral step widens
  // outward: x 10.5 with width 20.2 spans 10.5 to 30.7 and becomes 10 to 31, a width of 21.
  const CGRect inPixels =
      vnp::cg::CGRectMake(cropRect.origin.x * pointsToPixels, cropRect.origin.y * pointsToPixels,
                          cropRect.size.width * pointsToPixels, cropRect.size.height * pointsToPixels);
  // The intersection is null when an edge is NaN, so huge and non-finite rectangles land here.
  const CGRect overlap = vnp::cg::CGRectIntersection(vnp::cg::CGRectIntegral(inPixels),
                                                     vnp::cg::CGRectMake(0, 0, sourceSize.width, sourceSize.height));
  // A crop that only touches the source's edge can leave an overlap with no area instead of a null
  // one, hence the size test beside the null test.
  if (vnp::cg::CGRectIsNull(overlap) || !(overlap.size.width >= 1 && overlap.size.height >= 1)) {
    throw ScreenshotGeometryError(ScreenshotGeometryError::CropOutsideBounds{cropRect, sourceSize});
  }
  return overlap;
}

double ScreenshotGeometry::scaleFactor(const ScreenshotScale& scale, CGSize baseSize, double pointsToPixels) {
  return std::visit(Overloaded{
                        [](const ScreenshotScale::Factor& c) {
                          if (!(c.factor > 0 && c.factor <= 1)) {
                            throw ScreenshotGeometryError(ScreenshotGeometryError::ScaleFactorOutOfRange{c.factor});
                          }
                          return c.factor;
                        },
                        [](const ScreenshotScale::Native&) { return 1.0; },
                        [&](const ScreenshotScale::Fit& c) {
                          // A fit with neither bound is refused instead of being treated as
                          // Native.
                          if (!c.maxWidth && !c.maxHeight)
                            throw ScreenshotGeometryError(ScreenshotGeometryError::FitBoundsEmpty{});
                          // Starting from 1 and taking the smaller ratio each time makes both
                          // bounds hold with one factor, which keeps the proportions. For a
                          // 1170x2532 base and bounds of 585x844 pixels, the width gives 0.5, the
                          // height gives 1/3, and 1/3 wins. Bounds larger than the base leave 1.
                          double factor = 1;
                          if (c.maxWidth) {
                            if (*c.maxWidth < 1)
                              throw ScreenshotGeometryError(ScreenshotGeometryError::FitBoundNotPositive{*c.maxWidth});
                            factor = std::min(1.0, pointsToPixels * static_cast<double>(*c.maxWidth) / baseSize.width);
                          }
                          if (c.maxHeight) {
                            if (*c.maxHeight <= 0)
                              throw ScreenshotGeometryError(ScreenshotGeometryError::FitBoundNotPositive{*c.maxHeight});
                            factor =
                                std::min(factor, pointsToPixels * static_cast<double>(*c.maxHeight) / baseSize.height);
                          }
                          return factor;
                        },
                    },
                    scale.value());
}

}  // namespace vn
