/*
 * Picks the fields of a device type out of a profile dictionary, with a default for each missing
 * key, so the conversion itself reports no failure. installed() leaves the lookup to
 * installedProfile() and supplies the folder and the extension.
 */
#include "standin/common/DeviceTypeProfile.h"

#include "standin/common/InstalledProfile.h"

namespace vnsim {

DeviceTypeProfile DeviceTypeProfile::fromPropertyList(const vnp::cf::Dict& profile) {
  DeviceTypeProfile result;
  if (auto identifier = vnp::cf::valueFor<std::string>(profile, "identifier")) result.identifier = *identifier;
  // Read as a double, then cut to a whole number: 2.0 becomes 2, and a missing key 0.
  result.productFamilyID = static_cast<std::int64_t>(vnp::cf::valueFor<double>(profile, "productFamilyID").value_or(0));
  result.mainScreenWidth = static_cast<std::int64_t>(vnp::cf::valueFor<double>(profile, "mainScreenWidth").value_or(0));
  result.mainScreenHeight =
      static_cast<std::int64_t>(vnp::cf::valueFor<double>(profile, "mainScreenHeight").value_or(0));
  // Falls back to 1, not 0, so that pixels can still be divided by it.
  result.mainScreenScale = vnp::cf::valueFor<double>(profile, "mainScreenScale").value_or(1);
  return result;
}

std::optional<DeviceTypeProfile> DeviceTypeProfile::installed(const std::string& identifier) {
  return installedProfile<DeviceTypeProfile>("/Library/Developer/CoreSimulator/Profiles/DeviceTypes", ".simdevicetype",
                                             identifier);
}

}  // namespace vnsim
