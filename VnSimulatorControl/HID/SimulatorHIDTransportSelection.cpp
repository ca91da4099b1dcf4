/*
 * Turns a CoreSimulator version, passed in or read from the loaded framework, into the yes or no
 * that selects DTUHID.
 */
#include "VnSimulatorControl/HID/SimulatorHIDTransportSelection.h"

#include "VnSimulatorControl/Frameworks/SimulatorControlFrameworkLoader.h"
#include "vnp/fnd/StringComparison.h"

namespace vn {

bool DTUHIDThreshold::isMet(const std::optional<std::string>& installed) {
  if (!installed) return false;
  // "1155.10" passes because 10 > 4, though as text it would sort before "1155.4".
  return vnp::fnd::compareNumerically(*installed, version) != vnp::fnd::ComparisonResult::orderedAscending;
}

bool DTUHIDThreshold::isMetByLoadedCoreSimulator() {
  return isMet(SimulatorControlFrameworkLoader::loadedCoreSimulatorVersion());
}

}  // namespace vn
