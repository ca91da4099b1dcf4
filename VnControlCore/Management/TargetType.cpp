/*
 * Turns a raw number into a target type, with nullopt for one outside the table, such as 3.
 */
#include "VnControlCore/Management/TargetType.h"

namespace vn {

std::optional<TargetType> targetTypeFromRawValue(std::uint64_t rawValue) {
  for (const auto& [type, name] : NameSet<TargetType>::names) {
    if (vn::rawValue(type) == rawValue) return type;
  }
  return std::nullopt;
}

}  // namespace vn
