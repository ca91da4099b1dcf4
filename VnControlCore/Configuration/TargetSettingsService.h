// The privacy services whose access a target's settings grant or revoke.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

enum class TargetSettingsService {
  contacts,
  photos,
  camera,
  location,
  microphone,
  url,
  notification,
  health,
};

// The case name.
template <>
struct TextSet<TargetSettingsService> {
  static constexpr std::array<std::string_view, 8> texts{
      "contacts", "photos", "camera", "location", "microphone", "url", "notification", "health",
  };
};

}  // namespace vn
