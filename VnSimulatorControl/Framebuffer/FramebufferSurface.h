// A display's picture source: the IOSurface it renders into now, and callbacks for a new
// surface, a rendered frame and a new display configuration, registered under a token the
// caller chooses. FramebufferScreens finds the surfaces of a device's screens.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "vnp/fnd/UUID.h"
#include "vnp/iosurface/Surface.h"

namespace vn {

using IOSurfaceRef = std::shared_ptr<vnp::iosurface::Surface>;

class FramebufferSurface {
 public:
  using IOSurfaceChanged = std::function<void(const IOSurfaceRef& surface)>;
  using FrameRendered = std::function<void()>;
  using ConfigurationChanged = std::function<void(const SimulatorDisplayConfiguration& configuration)>;

  virtual ~FramebufferSurface();

  // The surface the display renders into now, or null. Never fails.
  virtual IOSurfaceRef immediatelyAvailableSurface() = 0;
  // The callbacks may run on any thread, even before this returns. Throws when the display
  // refuses the registration.
  virtual void registerCallbacks(const vnp::fnd::UUID& token, IOSurfaceChanged ioSurfaceChanged,
                                 FrameRendered frameRendered, ConfigurationChanged configurationChanged) = 0;
  // Removes everything registered under the token. Never fails.
  virtual void unregisterCallbacks(const vnp::fnd::UUID& token) = 0;
};

class FramebufferScreens {
 public:
  virtual ~FramebufferScreens();

  virtual std::shared_ptr<FramebufferSurface> mainScreen() = 0;
  // The surface of the display whose report gives this unique identifier.
  virtual Task<std::shared_ptr<FramebufferSurface>> screen(std::string uniqueID) = 0;
};

}  // namespace vn
