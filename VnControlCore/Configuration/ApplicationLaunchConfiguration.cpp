/*
 * Converts a raw number to a launch mode, refusing numbers that name none.
 */
#include "VnControlCore/Configuration/ApplicationLaunchConfiguration.h"

namespace vn {

std::optional<ApplicationLaunchMode> applicationLaunchModeFromRawValue(std::uint64_t rawValue) {
  // Relies on the modes running from 0 to 2 without gaps: 2 is accepted and 3 gives nullopt. A
  // mode added after the last one must take its place in this test.
  if (rawValue > vn::rawValue(ApplicationLaunchMode::relaunchIfRunning)) return std::nullopt;
  return static_cast<ApplicationLaunchMode>(rawValue);
}

}  // namespace vn
