// Maps the points in which overlay shapes are given to the pixels of the overlay picture: the
// device's point scale, the video's scale factor, the screen letterboxed into its canvas, and the
// bars above and below the screen. The picture's origin is its top-left corner, y grows downwards.
#pragma once

#include <cstdint>
#include <optional>

#include "VnSimulatorVideo/Overlay/OverlayCoordSpace.h"
#include "vnp/cg/Geometry.h"

namespace vn {

struct OverlayCoordinateTransform {
  // Bar heights in points and in picture pixels.
  struct Borders {
    std::int64_t top = 0;
    std::int64_t scaledTop = 0;
    std::int64_t bottom = 0;
    std::int64_t scaledBottom = 0;
    bool operator==(const Borders&) const = default;
  };

  static constexpr std::int64_t defaultBarHeight = 24;  // points

  std::int64_t bufferWidth = 0;
  std::int64_t bufferHeight = 0;
  // Pixels per point for bars and labels.
  double overlayScale = 1;
  vnp::cg::CGPoint insetCorrection;
  double headerHeight = 0;
  std::int64_t screenPixelWidth = 0;
  std::int64_t screenPixelHeight = 0;
  std::int64_t canvasPixelWidth = 0;
  std::int64_t canvasPixelHeight = 0;
  // Pixels per point for shapes: the overlay scale times the screen's fit into the canvas.
  double shapeScale = 1;
  vnp::cg::CGPoint shapeCorrection;
  // Where the screen starts inside the canvas, in picture pixels.
  vnp::cg::CGPoint letterboxOffset;
  double retinaScale = 1;
  double videoScale = 1;
  Borders borders;
  OverlayCoordSpace coordSpace = OverlayCoordSpace::composed;

  OverlayCoordinateTransform() = default;
  // The canvas is the screen when not given.
  OverlayCoordinateTransform(std::int64_t screenPixelWidth, std::int64_t screenPixelHeight, double retinaScale,
                             double videoScale, std::int64_t borderTop, std::int64_t scaledBorderTop,
                             std::int64_t borderBottom, std::int64_t scaledBorderBottom, OverlayCoordSpace coordSpace,
                             std::optional<std::int64_t> canvasPixelWidth = std::nullopt,
                             std::optional<std::int64_t> canvasPixelHeight = std::nullopt);

  // The same scales, borders and space for other screen and canvas sizes.
  OverlayCoordinateTransform resized(std::int64_t screenPixelWidth, std::int64_t screenPixelHeight,
                                     std::int64_t canvasPixelWidth, std::int64_t canvasPixelHeight) const;

  // A point of a shape in picture pixels.
  vnp::cg::CGPoint pixelPoint(double x, double y) const;
  // A size in overlay points, in picture pixels.
  vnp::cg::CGSize bufferSize(double width, double height) const;

  static std::int64_t barHeightEven(std::int64_t logicalHeight);

  bool operator==(const OverlayCoordinateTransform&) const = default;
};

}  // namespace vn
