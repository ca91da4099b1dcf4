// The inputs of the simulator library: which device set, which logger, how HID events are logged,
// which accessibility time limits apply, what loads the simulator framework and where the HID
// transport's queue runs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Xcode/FrameworkLoading.h"
#include "VnSimulatorControl/Configuration/SimulatorAccessibilityTiming.h"
#include "VnSimulatorControl/Configuration/SimulatorHIDEventLogging.h"
#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class SimulatorControlConfiguration {
 public:
  // An absent path means the default device set; an absent logger the process default logger.
  SimulatorControlConfiguration(
      std::optional<std::string> deviceSetPath, Logger logger, SimulatorHIDEventLogging hidEventLogging,
      SimulatorAccessibilityTiming accessibilityTiming = {},
      std::shared_ptr<FrameworkLoading> essentialFrameworks = SimulatorControlFrameworkLoader::essentialFrameworks());

  const std::optional<std::string>& deviceSetPath() const { return deviceSetPath_; }
  const Logger& logger() const { return logger_; }
  SimulatorHIDEventLogging hidEventLogging() const { return hidEventLogging_; }
  const SimulatorAccessibilityTiming& accessibilityTiming() const { return accessibilityTiming_; }
  const std::shared_ptr<FrameworkLoading>& essentialFrameworks() const { return essentialFrameworks_; }
  // The queue whose thread runs the digitizer transport's own queue: the shared pool's threads
  // unless a program that sends all its HID events from one queue names that one, so that a send
  // and its completion wake no other thread.
  const std::optional<vnp::dispatch::Queue>& hidQueueTarget() const { return hidQueueTarget_; }
  void setHIDQueueTarget(vnp::dispatch::Queue target) { hidQueueTarget_ = std::move(target); }

  // "Pool Config | Set Path <path or (null)>"
  std::string description() const;

  // The platform's default device set path. Loads the simulator framework first; fails with
  // SimulatorDeviceSetError or the framework loader's error.
  static std::string defaultDeviceSetPath(const std::shared_ptr<FrameworkLoading>& essentialFrameworks =
                                              SimulatorControlFrameworkLoader::essentialFrameworks());

  // Configurations are the same when they name the same device set, whatever else they carry.
  bool operator==(const SimulatorControlConfiguration& other) const { return deviceSetPath_ == other.deviceSetPath_; }

 private:
  std::optional<std::string> deviceSetPath_;
  Logger logger_;
  SimulatorHIDEventLogging hidEventLogging_;
  SimulatorAccessibilityTiming accessibilityTiming_;
  std::shared_ptr<FrameworkLoading> essentialFrameworks_;
  std::optional<vnp::dispatch::Queue> hidQueueTarget_;
};

}  // namespace vn

template <>
struct std::hash<vn::SimulatorControlConfiguration> {
  std::size_t operator()(const vn::SimulatorControlConfiguration& configuration) const noexcept {
    const auto& path = configuration.deviceSetPath();
    return path ? std::hash<std::string>{}(*path) * 31 + 1 : 0;
  }
};
