// Which processor architectures the host runs. (Thinning universal executables for the host joins
// here with the code that needs it.)
#pragma once

#include <set>

#include "VnControlCore/Utility/Architecture.h"

namespace vn {

struct ArchitectureProcessAdapter {
  ArchitectureProcessAdapter() = delete;

  // The architectures of the hosts the system supports: arm64 only; nothing is probed.
  static std::set<Architecture> hostMachineSupportedArchitectures() { return {Architecture::arm64()}; }
};

}  // namespace vn
