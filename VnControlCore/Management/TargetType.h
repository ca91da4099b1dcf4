// The kind of a device target.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

// The raw values are the platform's; there is no 3.
enum class TargetType : std::uint64_t {
  none = 0,
  simulator = 1,
  device = 2,
  localMac = 4,
};

constexpr std::uint64_t rawValue(TargetType type) { return static_cast<std::uint64_t>(type); }
std::optional<TargetType> targetTypeFromRawValue(std::uint64_t rawValue);

template <>
struct NameSet<TargetType> {
  static constexpr std::array<std::pair<TargetType, std::string_view>, 4> names{{
      {TargetType::none, "Unknown"},
      {TargetType::simulator, "Simulator"},
      {TargetType::device, "Device"},
      {TargetType::localMac, "Mac"},
  }};
};

}  // namespace vn
