/*
 * Converts services to text and back; the reverse lookup compares against the forward switch, so
 * the two directions agree.
 */
#include "VnControlCore/Configuration/TargetSettingsService.h"

namespace vn {

std::string_view rawValue(TargetSettingsService service) {
  switch (service) {
    case TargetSettingsService::contacts:
      return "contacts";
    case TargetSettingsService::photos:
      return "photos";
    case TargetSettingsService::camera:
      return "camera";
    case TargetSettingsService::location:
      return "location";
    case TargetSettingsService::microphone:
      return "microphone";
    case TargetSettingsService::url:
      return "url";
    case TargetSettingsService::notification:
      return "notification";
    case TargetSettingsService::health:
      return "health";
  }
  // Reached only by a value outside the enumerators listed above; the return keeps the function
  // defined for it.
  return "contacts";
}

std::optional<TargetSettingsService> targetSettingsServiceFromRawValue(std::string_view rawValue) {
  for (TargetSettingsService service : kAllTargetSettingsServices) {
    // The parameter hides the function of the same name, so the call needs vn::. The match is
    // exact: "Camera" finds nothing.
    if (vn::rawValue(service) == rawValue) return service;
  }
  return std::nullopt;
}

}  // namespace vn
