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
  return allCases<TargetStateString>()[static_cast<std::size_t>(position)];
}

}  // namespace vn
