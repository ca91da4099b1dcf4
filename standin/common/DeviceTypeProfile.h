// What a device type's profile says about the device a runtime plays: its family and main screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnp/cf/Value.h"

namespace vnsim {

struct DeviceTypeProfile {
  std::string identifier;
  // The platform's numbering: 1 iPhone, 2 iPad, 3 Apple TV, 4 Apple Watch.
  std::int64_t productFamilyID = 0;
  // Unrotated, in pixels.
  std::int64_t mainScreenWidth = 0;
  std::int64_t mainScreenHeight = 0;
  // Pixels per point.
  double mainScreenScale = 1;

  bool hasTouchscreen() const { return productFamilyID != 3; }

  static DeviceTypeProfile fromPropertyList(const vnp::cf::Dict& profile);
  // The profile of the installed device type with the identifier, read from the platform root.
  static std::optional<DeviceTypeProfile> installed(const std::string& identifier);
};

}  // namespace vnsim
