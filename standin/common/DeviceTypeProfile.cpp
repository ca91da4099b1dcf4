#include "standin/common/DeviceTypeProfile.h"

#include "standin/common/InstalledProfile.h"

namespace vnsim {

namespace {

std::optional<double> numberOf(const vnp::cf::Dict& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end()) return std::nullopt;
  if (const auto* integer = it->second.get<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* real = it->second.get<double>()) return *real;
  return std::nullopt;
}

}  // namespace

DeviceTypeProfile DeviceTypeProfile::fromPropertyList(const vnp::cf::Dict& profile) {
  DeviceTypeProfile result;
  if (auto it = profile.find("identifier"); it != profile.end() && it->second.get<std::string>()) {
    result.identifier = *it->second.get<std::string>();
  }
  result.productFamilyID = static_cast<std::int64_t>(numberOf(profile, "productFamilyID").value_or(0));
  result.mainScreenWidth = static_cast<std::int64_t>(numberOf(profile, "mainScreenWidth").value_or(0));
  result.mainScreenHeight = static_cast<std::int64_t>(numberOf(profile, "mainScreenHeight").value_or(0));
  result.mainScreenScale = numberOf(profile, "mainScreenScale").value_or(1);
  return result;
}

std::optional<DeviceTypeProfile> DeviceTypeProfile::installed(const std::string& identifier) {
  return installedProfile<DeviceTypeProfile>("/Library/Developer/CoreSimulator/Profiles/DeviceTypes", ".simdevicetype",
                                             identifier);
}

}  // namespace vnsim
