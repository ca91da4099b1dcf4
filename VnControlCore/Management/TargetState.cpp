#include "VnControlCore/Management/TargetState.h"

#include <algorithm>

namespace vn {

std::optional<TargetState> targetStateFromRawValue(std::uint64_t rawValue) {
  for (TargetState state : kAllTargetStates) {
    if (vn::rawValue(state) == rawValue) return state;
  }
  return std::nullopt;
}

TargetStateString stateString(TargetState state) {
  auto position = std::find(kAllTargetStates.begin(), kAllTargetStates.end(), state) - kAllTargetStates.begin();
  return kAllTargetStateStrings[static_cast<std::size_t>(position)];
}

std::string_view rawValue(TargetStateString string) {
  switch (string) {
    case TargetStateString::creating:
      return "Creating";
    case TargetStateString::shutdown:
      return "Shutdown";
    case TargetStateString::booting:
      return "Booting";
    case TargetStateString::booted:
      return "Booted";
    case TargetStateString::shuttingDown:
      return "Shutting Down";
    case TargetStateString::DFU:
      return "DFU";
    case TargetStateString::recovery:
      return "Recovery";
    case TargetStateString::restoreOS:
      return "RestoreOS";
    case TargetStateString::unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::optional<TargetStateString> targetStateStringFromRawValue(std::string_view rawValue) {
  for (TargetStateString string : kAllTargetStateStrings) {
    if (vn::rawValue(string) == rawValue) return string;
  }
  return std::nullopt;
}

}  // namespace vn
