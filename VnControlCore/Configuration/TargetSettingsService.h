// The privacy services whose access a target's settings grant or revoke.
#pragma once

#include <array>
#include <optional>
#include <string_view>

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

inline constexpr std::array kAllTargetSettingsServices{
    TargetSettingsService::contacts,     TargetSettingsService::photos,     TargetSettingsService::camera,
    TargetSettingsService::location,     TargetSettingsService::microphone, TargetSettingsService::url,
    TargetSettingsService::notification, TargetSettingsService::health,
};

// The case name: "contacts", "photos", ...
std::string_view rawValue(TargetSettingsService service);
std::optional<TargetSettingsService> targetSettingsServiceFromRawValue(std::string_view rawValue);

}  // namespace vn
