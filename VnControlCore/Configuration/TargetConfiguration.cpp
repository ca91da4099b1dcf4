/*
 * Expands base ARM architectures down a ladder from arm64e to armv7, each base adding itself and
 * the steps below it.
 */
#include "VnControlCore/Configuration/TargetConfiguration.h"

namespace vn {

std::set<Architecture> TargetConfiguration::baseArchsToCompatibleArch(const std::vector<Architecture>& bases) {
  // Being a set, it merges overlapping bases: arm64 with armv7s gives arm64, armv7s and armv7 once
  // each, and an empty list gives an empty set.
  std::set<Architecture> compatible;
  for (const Architecture& base : bases) {
    if (base == Architecture::arm64e()) {
      compatible.insert({Architecture::arm64e(), Architecture::arm64(), Architecture::armv7s(), Architecture::armv7()});
    } else if (base == Architecture::arm64()) {
      compatible.insert({Architecture::arm64(), Architecture::armv7s(), Architecture::armv7()});
    } else if (base == Architecture::armv7s()) {
      compatible.insert({Architecture::armv7s(), Architecture::armv7()});
    } else if (base == Architecture::armv7()) {
      compatible.insert(Architecture::armv7());
    }
  }
  return compatible;
}

}  // namespace vn
