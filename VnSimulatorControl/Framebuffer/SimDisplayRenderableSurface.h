// The surface of one display descriptor of the simulator frameworks: its current IOSurface, and
// callbacks registered through the screen interface when the descriptor has one, else through
// the older per-callback registrations.
#pragma once

#include <memory>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"
#include "vnp/cs/SimDisplay.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class SimDisplayRenderableSurface final : public FramebufferSurface {
 public:
  static constexpr const char* kCallbackQueueLabel = "com.quorvel.VnSimulatorControl.framebuffer-callbacks";

  // The descriptor conforms to SimDisplayRenderable and SimDisplayIOSurfaceRenderable.
  SimDisplayRenderableSurface(std::shared_ptr<vnp::objc::Object> surface, Logger logger);

  IOSurfaceRef immediatelyAvailableSurface() override;
  // Configurations are never reported: configurationChanged is ignored.
  void registerCallbacks(const vnp::fnd::UUID& token, IOSurfaceChanged ioSurfaceChanged, FrameRendered frameRendered,
                         ConfigurationChanged configurationChanged) override;
  void unregisterCallbacks(const vnp::fnd::UUID& token) override;

  const std::shared_ptr<vnp::objc::Object>& descriptor() const { return surface_; }

 private:
  // Whether the screen registration succeeded; never fails.
  bool registerScreenCallbacks(const vnp::fnd::UUID& token, const IOSurfaceChanged& ioSurfaceChanged,
                               const FrameRendered& frameRendered);
  void registerLegacyCallbacks(const vnp::fnd::UUID& token, const IOSurfaceChanged& ioSurfaceChanged,
                               const FrameRendered& frameRendered);

  const std::shared_ptr<vnp::objc::Object> surface_;
  const Logger logger_;
  const vnp::dispatch::Queue callbackQueue_;
};

}  // namespace vn
