// The Simulator application of the selected Xcode, worked out once per process on first use.
#pragma once

#include <string>

#include "VnControlCore/Applications/BundleDescriptor.h"

namespace vn {

struct SimulatorApp {
  // The application of the selected developer directory, without its executable's description.
  // Throws BundleDescriptorError::simulatorAppLoadFailed, on every read, when no bundle is there.
  static const BundleDescriptor& selected();
  // "Applications/DeviceHub.app" in the developer directory's parent when something is there,
  // else "Applications/Simulator.app" in the developer directory; uncached.
  static BundleDescriptor read(const std::string& developerDirectory);
};

}  // namespace vn
