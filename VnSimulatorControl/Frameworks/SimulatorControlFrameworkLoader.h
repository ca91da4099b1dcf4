// The private-framework loaders of the simulator library, each built on first use and kept for the
// life of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Xcode/FrameworkLoading.h"

namespace vn {

class SimulatorControlFrameworkLoader {
 public:
  SimulatorControlFrameworkLoader() = delete;

  // CoreSimulator: nothing of the simulator library works without it, and every entry loads it
  // (the one a configuration names, this one unless it names another).
  static const std::shared_ptr<FrameworkLoading>& essentialFrameworks();
  // AccessibilityPlatformTranslation, for clients.
  static const std::shared_ptr<FrameworkLoading>& accessibilityFrameworks();
  // SimulatorKit of the selected Xcode, for the Indigo HID path.
  static const std::shared_ptr<FrameworkLoading>& xcodeFrameworks();

  // The CFBundleVersion of the bundle that holds the loaded class "SimDevice"; none when no such
  // class is loaded, its bundle has no information dictionary or the value is not a text.
  static std::optional<std::string> loadedCoreSimulatorVersion();
};

}  // namespace vn
