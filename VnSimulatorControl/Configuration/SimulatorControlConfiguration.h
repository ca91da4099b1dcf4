// The inputs of the simulator library: which device set, which logger, how HID events are logged
// and which accessibility time limits apply.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Configuration/SimulatorAccessibilityTiming.h"
#include "VnSimulatorControl/Configuration/SimulatorHIDEventLogging.h"

namespace vn {

class SimulatorControlConfiguration {
 public:
  // An absent path means the default device set; an absent logger the process default logger.
  SimulatorControlConfiguration(std::optional<std::string> deviceSetPath, Logger logger,
                                SimulatorHIDEventLogging hidEventLogging,
                                SimulatorAccessibilityTiming accessibilityTiming = {});

  const std::optional<std::string>& deviceSetPath() const { return deviceSetPath_; }
  const Logger& logger() const { return logger_; }
  SimulatorHIDEventLogging hidEventLogging() const { return hidEventLogging_; }
  const SimulatorAccessibilityTiming& accessibilityTiming() const { return accessibilityTiming_; }

  // "Pool Config | Set Path <path or (null)>"
  std::string description() const;

  // The platform's default device set path. Loads the simulator framework first; fails with
  // SimulatorDeviceSetError or the framework loader's error.
  static std::string defaultDeviceSetPath();

  // Configurations are the same when they name the same device set, whatever else they carry.
  bool operator==(const SimulatorControlConfiguration& other) const { return deviceSetPath_ == other.deviceSetPath_; }

 private:
  std::optional<std::string> deviceSetPath_;
  Logger logger_;
  SimulatorHIDEventLogging hidEventLogging_;
  SimulatorAccessibilityTiming accessibilityTiming_;
};

}  // namespace vn

template <>
struct std::hash<vn::SimulatorControlConfiguration> {
  std::size_t operator()(const vn::SimulatorControlConfiguration& configuration) const noexcept {
    const auto& path = configuration.deviceSetPath();
    return path ? std::hash<std::string>{}(*path) * 31 + 1 : 0;
  }
};
