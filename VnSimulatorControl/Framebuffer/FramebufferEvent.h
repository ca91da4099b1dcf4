// What a framebuffer attachment reports, in the order things happened to its display.
#pragma once

#include <variant>

#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"

namespace vn {

class FramebufferEvent {
 public:
  // The display renders into another surface now, or into none (a null surface).
  struct SurfaceChanged {
    IOSurfaceRef surface;
  };
  struct ConfigurationChanged {
    SimulatorDisplayConfiguration configuration;
  };
  // The binding is over; the stream ends right after this event.
  struct Ended {
    SimulatorDisplayError error;
  };
  // A frame was rendered into the current surface.
  struct FrameRendered {};
  using Case = std::variant<SurfaceChanged, ConfigurationChanged, Ended, FrameRendered>;

  static FramebufferEvent surfaceChanged(IOSurfaceRef surface) {
    return FramebufferEvent(SurfaceChanged{std::move(surface)});
  }
  static FramebufferEvent configurationChanged(SimulatorDisplayConfiguration configuration) {
    return FramebufferEvent(ConfigurationChanged{std::move(configuration)});
  }
  static FramebufferEvent ended(SimulatorDisplayError error) { return FramebufferEvent(Ended{std::move(error)}); }
  static FramebufferEvent frameRendered() { return FramebufferEvent(FrameRendered{}); }

  const Case& value() const { return value_; }
  bool isFrameRendered() const { return std::holds_alternative<FrameRendered>(value_); }

 private:
  explicit FramebufferEvent(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
