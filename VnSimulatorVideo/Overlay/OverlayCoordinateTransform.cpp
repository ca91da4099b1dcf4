/*
 * Works out all scales and offsets once, in the constructor, so that mapping a point is one
 * multiplication and one addition per axis. The two coordinate spaces share their scales and
 * differ only in the vertical corrections. A change of size goes through the constructor again,
 * which keeps the derived fields in step with the sizes.
 */
#include "VnSimulatorVideo/Overlay/OverlayCoordinateTransform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vn {

namespace {

// Truncation toward zero that stays defined for any double: the video scale is the creator's to
// choose, and a product out of range must not be undefined behaviour.
std::int64_t truncated(double value) {
  // std::clamp would hand NaN through, and casting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  // Just below 2^63 (about 9.223e18), so the cast fits at both ends.
  constexpr double limit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

}  // namespace

OverlayCoordinateTransform::OverlayCoordinateTransform(std::int64_t screenWidth, std::int64_t screenHeight,
                                                       double retina, double video, std::int64_t borderTop,
                                                       std::int64_t scaledBorderTop, std::int64_t borderBottom,
                                                       std::int64_t scaledBorderBottom, OverlayCoordSpace space,
                                                       std::optional<std::int64_t> canvasWidth,
                                                       std::optional<std::int64_t> canvasHeight)
    : screenPixelWidth(screenWidth),
      screenPixelHeight(screenHeight),
      canvasPixelWidth(canvasWidth.value_or(screenWidth)),
      canvasPixelHeight(canvasHeight.value_or(screenHeight)),
      retinaScale(retina),
      videoScale(video),
      borders{borderTop, scaledBorderTop, borderBottom, scaledBorderBottom},
      coordSpace(space) {
  const double sw = static_cast<double>(screenPixelWidth);
  const double sh = static_cast<double>(screenPixelHeight);
  const double cw = static_cast<double>(canvasPixelWidth);
  const double ch = static_cast<double>(canvasPixelHeight);
  const double st = static_cast<double>(scaledBorderTop);
  const double bt = static_cast<double>(borderTop);

  bufferWidth = truncated(videoScale * cw);
  bufferHeight = scaledBorderTop + truncated(videoScale * ch) + scaledBorderBottom;
  overlayScale = retinaScale * videoScale;
  headerHeight = st;
  const bool composed = coordSpace == OverlayCoordSpace::composed;
  insetCorrection = {0, composed ? st - overlayScale * bt : st};
  // The smaller ratio keeps the whole screen inside the canvas: 1000x2000 in 1000x1000 gives
  // min(1, 0.5) = 0.5. An empty screen takes 1 and avoids a division by zero.
  const double fit = (sw < 1 || sh < 1) ? 1 : std::min(cw / sw, ch / sh);
  shapeScale = overlayScale * fit;
  // Half of the room left on each axis; in that example, at video scale 1, x is (1000 - 500) / 2 =
  // 250 and y is 0.
  letterboxOffset = {videoScale * (cw - fit * sw) * 0.5, videoScale * (ch - fit * sh) * 0.5};
  // insetCorrection took the top bar off at overlayScale, but shapes use shapeScale. This makes up
  // the difference, so that composed y = borderTop lands on the screen's top edge, as device y = 0
  // does.
  const double e = composed ? (overlayScale - shapeScale) * bt : 0;
  shapeCorrection = {letterboxOffset.x, letterboxOffset.y + insetCorrection.y + e};
}

OverlayCoordinateTransform OverlayCoordinateTransform::resized(std::int64_t screenWidth, std::int64_t screenHeight,
                                                               std::int64_t canvasWidth,
                                                               std::int64_t canvasHeight) const {
  return OverlayCoordinateTransform(screenWidth, screenHeight, retinaScale, videoScale, borders.top, borders.scaledTop,
                                    borders.bottom, borders.scaledBottom, coordSpace, canvasWidth, canvasHeight);
}

vnp::cg::CGPoint OverlayCoordinateTransform::pixelPoint(double x, double y) const {
  return {x * shapeScale + shapeCorrection.x, y * shapeScale + shapeCorrection.y};
}

// Sizes have no position, so the correction is left out.
vnp::cg::CGSize OverlayCoordinateTransform::bufferSize(double width, double height) const {
  return {width * shapeScale, height * shapeScale};
}

std::int64_t OverlayCoordinateTransform::barHeightEven(std::int64_t logicalHeight) {
  return logicalHeight % 2 == 0 ? logicalHeight : logicalHeight + 1;
}

}  // namespace vn
