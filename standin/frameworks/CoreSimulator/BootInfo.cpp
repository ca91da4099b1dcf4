/*
 * Compares two boot reports by status and boot start, leaving out the elapsed time each one read
 * separately.
 */
#include "standin/frameworks/CoreSimulator/BootInfo.h"

namespace vnsim::coresimulator {

bool BootInfo::isEqual(const std::shared_ptr<vnp::objc::Object>& other) const {
  auto info = std::dynamic_pointer_cast<BootInfo>(other);
  return info && info->status_.status == status_.status && info->status_.bootStart == status_.bootStart;
}

}  // namespace vnsim::coresimulator
