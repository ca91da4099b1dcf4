#include "VnControlCore/Management/TargetType.h"

namespace vn {

std::optional<TargetType> targetTypeFromRawValue(std::uint64_t rawValue) {
  for (TargetType type : {TargetType::none, TargetType::simulator, TargetType::device, TargetType::localMac}) {
    if (vn::rawValue(type) == rawValue) return type;
  }
  return std::nullopt;
}

std::string_view stringRepresentation(TargetType type) {
  switch (type) {
    case TargetType::none:
      return "Unknown";
    case TargetType::simulator:
      return "Simulator";
    case TargetType::device:
      return "Device";
    case TargetType::localMac:
      return "Mac";
  }
  return "Unknown";
}

}  // namespace vn
