/*
 * Converts a raw number to a state, and a state to its display case, by walking the NameSet table.
 */
#include "VnControlCore/Management/TargetState.h"

namespace vn {

std::optional<TargetState> targetStateFromRawValue(std::uint64_t rawValue) {
  // A number outside the table, such as 8, gives nullopt instead of an invalid enum value.
  for (const auto& [state, name] : NameSet<TargetState>::names) {
    if (vn::rawValue(state) == rawValue) return state;
  }
  return std::nullopt;
}

TargetStateString stateString(TargetState state) {
  const auto& names = NameSet<TargetState>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Position links the two enums: shuttingDown is at index 4, which is "Shutting Down".
    if (names[i].first == state) return allCases<TargetStateString>()[i];
  }
  return TargetStateString::unknown;
}

}  // namespace vn
