// Renders the display's current surface into a still image: checked against the display it is
// meant to show, turned upright by the display's rotation, cropped and scaled as planned. The
// surface is referenced, not copied: every render reads its pixels as they are then, and a render
// that a write of the device overlapped is done again. Not thread-safe: its owner's actor uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Configuration/ScreenshotConfiguration.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Display/SimulatorDisplay.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"
#include "vnp/cg/Image.h"
#include "vnp/ci/Context.h"

namespace vn {

struct SurfaceImage {
  // Oriented, cropped and scaled as planned.
  vnp::cg::ImageRef image;
  // Of the oriented surface, before crop and scale.
  CGSize sourceSize;
};

class SurfaceImageGenerator {
 public:
  // How often a render overlapped by a write is tried in all before it yields none.
  static constexpr int kRenderAttempts = 3;

  // The logger, when given, is named "<logger's name>_<purpose>".
  SurfaceImageGenerator(const std::string& purpose, const Logger& logger);
  ~SurfaceImageGenerator();
  SurfaceImageGenerator(const SurfaceImageGenerator&) = delete;
  SurfaceImageGenerator& operator=(const SurfaceImageGenerator&) = delete;

  // Holds the surface (and one use count on it) in place of the one held; none only drops it.
  void updateSurface(const IOSurfaceRef& surface);
  // The whole surface at its own size, not turned; none without a surface.
  vnp::cg::ImageRef image();
  // None without a surface or when rendering gives nothing. Throws
  // ScreenshotRenderError::colorSpaceCreationFailed, SimulatorDisplayError::changed when the
  // surface no longer matches the display's bounds, and the plan's ScreenshotGeometryError.
  std::optional<SurfaceImage> image(const ScreenshotConfiguration& configuration, std::optional<double> screenScale,
                                    const std::optional<SimulatorDisplay>& display);

  const IOSurfaceRef& surface() const { return surface_; }
  static std::string description() { return "VnSimulatorControl.SurfaceImageGenerator"; }
  // Lanczos-scaled from one size to the other; none unless all four sides are positive.
  static vnp::ci::ImageRef scaled(const vnp::ci::ImageRef& image, CGSize from, CGSize to);

 private:
  vnp::cg::ImageRef render(const vnp::ci::ImageRef& image, const ScreenshotPlan& plan);

  Logger logger_;
  std::shared_ptr<vnp::ci::Context> context_;
  IOSurfaceRef surface_;
};

}  // namespace vn
