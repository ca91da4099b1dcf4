// A still-image source over a framebuffer: attaches on first use, keeps its generator's surface
// current by following the attachment's events, and renders on request. Attached from the first
// successful attach until it is destroyed; after the events end it keeps rendering the last
// surface it held.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorControl/Framebuffer/SurfaceImageGenerator.h"

namespace vn {

class SimulatorImage : public Actor, public std::enable_shared_from_this<SimulatorImage> {
 public:
  static std::shared_ptr<SimulatorImage> make(std::shared_ptr<Framebuffer> framebuffer, Logger logger);
  ~SimulatorImage();
  SimulatorImage(const SimulatorImage&) = delete;
  SimulatorImage& operator=(const SimulatorImage&) = delete;

  // As the generator's operations of the same names, after attaching if needed. A failed attach
  // throws its error and leaves the source unattached, so the next request tries again.
  Task<vnp::cg::ImageRef> image();
  Task<std::optional<SurfaceImage>> image(ScreenshotConfiguration configuration, std::optional<double> screenScale,
                                          std::optional<SimulatorDisplay> display);

 private:
  SimulatorImage(std::shared_ptr<Framebuffer> framebuffer, Logger logger);
  void attachIfNeeded();
  static Task<vnp::cg::ImageRef> wholeImageOn(std::shared_ptr<SimulatorImage> self);
  static Task<std::optional<SurfaceImage>> imageOn(std::shared_ptr<SimulatorImage> self,
                                                   ScreenshotConfiguration configuration,
                                                   std::optional<double> screenScale,
                                                   std::optional<SimulatorDisplay> display);
  // Holds the attachment, and the image only weakly.
  static Task<void> followEvents(std::weak_ptr<SimulatorImage> weakSelf,
                                 std::shared_ptr<FramebufferAttachment> attachment);

  const Logger logger_;
  SurfaceImageGenerator imageGenerator_;
  const std::shared_ptr<Framebuffer> framebuffer_;
  std::shared_ptr<FramebufferAttachment> attachment_;
  std::optional<TaskHandle<void>> eventTask_;
};

}  // namespace vn
