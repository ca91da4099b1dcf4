// Finds the surface of a booted simulator's display through the device's IO ports: the main
// display by its display class, or any display by its unique identifier through the screen
// adapters.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"
#include "vnp/cs/SimDisplay.h"

namespace vn {

class Simulator;

struct FramebufferSurfaceLocator {
  using Screens = std::vector<vnp::cs::ObjectRef>;
  // Hands the screens to the completion it is given, at most once.
  using Enumerate = std::function<void(std::function<void(Screens)> completion)>;

  static constexpr double kScreensTimeout = 5.0;

  // The display of class 0, else the first display of another class. Throws
  // FramebufferError::mainScreenSurfaceNotFound.
  static std::shared_ptr<FramebufferSurface> mainDisplaySurface(const Simulator& simulator, Logger logger);
  // The one screen whose identifier is exactly `uniqueID`.
  static Task<std::shared_ptr<FramebufferSurface>> surface(std::string uniqueID, std::shared_ptr<Simulator> simulator);
  // What `enumerate` reports, or SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{within: timeout}) when
  // it reports nothing in time; a report after that is dropped.
  static Task<Screens> reportedScreens(double timeout, Enumerate enumerate);
};

}  // namespace vn
