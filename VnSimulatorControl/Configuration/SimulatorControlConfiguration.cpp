/*
 * Holds the settings a client passes in, with the process default logger in place of an empty one,
 * and finds the platform's default device set path. That lookup goes through the simulator
 * framework's Objective-C class, found by name at run time, and ends in a path or an exception.
 */
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/objc/Runtime.h"

namespace vn {

SimulatorControlConfiguration::SimulatorControlConfiguration(std::optional<std::string> deviceSetPath, Logger logger,
                                                             SimulatorHIDEventLogging hidEventLogging,
                                                             SimulatorAccessibilityTiming accessibilityTiming,
                                                             std::shared_ptr<FrameworkLoading> essentialFrameworks)
    : deviceSetPath_(std::move(deviceSetPath)),
      logger_(logger ? std::move(logger) : ControlCoreGlobalConfiguration::defaultLogger()),
      hidEventLogging_(hidEventLogging),
      accessibilityTiming_(accessibilityTiming),
      essentialFrameworks_(std::move(essentialFrameworks)) {}

std::string SimulatorControlConfiguration::description() const {
  return "Pool Config | Set Path " + deviceSetPath_.value_or("(null)");
}

}  // namespace vn

namespace vn {

std::string SimulatorControlConfiguration::defaultDeviceSetPath(
    const std::shared_ptr<FrameworkLoading>& essentialFrameworks) {
  // Loading comes first because the runtime can find the class by name only once its framework is
  // in the process.
  essentialFrameworks->loadPrivateFrameworks(nullptr);
  auto cls = vnp::objc::as<vnp::cs::SimDeviceSetClass>(vnp::objc::lookUpClass("SimDeviceSet"));
  if (!cls) throw SimulatorDeviceSetError(SimulatorDeviceSetError::SimDeviceSetUnavailable{});
  // The class is asked for the path directly. Only when it has none is the default set itself
  // obtained and asked for its own.
  if (std::optional<std::string> path = cls->defaultSetPath()) return *path;
  if (std::shared_ptr<vnp::cs::SimDeviceSet> set = cls->defaultSet()) {
    if (std::optional<std::string> path = set->setPath()) return *path;
  }
  throw SimulatorDeviceSetError(SimulatorDeviceSetError::DefaultPathUnavailable{});
}

}  // namespace vn
