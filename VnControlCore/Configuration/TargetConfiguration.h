// Which processor architectures can run on a target's own.
#pragma once

#include <set>
#include <vector>

#include "VnControlCore/Text/Architecture.h"

namespace vn {

struct TargetConfiguration {
  // The architectures that run on the given base architectures; those without a known
  // compatibility list (x86_64, i386) add nothing.
  static std::set<Architecture> baseArchsToCompatibleArch(const std::vector<Architecture>& bases);
};

}  // namespace vn
