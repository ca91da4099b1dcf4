#include "standin/common/DeviceTypeProfile.h"

#include <filesystem>

#include "vnp/fnd/PropertyList.h"
#include "vnp/paths/Paths.h"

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
  const std::filesystem::path types = vnp::paths::host("/Library/Developer/CoreSimulator/Profiles/DeviceTypes");
  std::error_code failure;
  for (std::filesystem::directory_iterator it(types, failure), end; !failure && it != end; it.increment(failure)) {
    if (it->path().extension() != ".simdevicetype") continue;
    auto profile = vnp::fnd::dictionaryWithContentsOfFile((it->path() / "Contents/Resources/profile.plist").string());
    if (!profile) continue;
    auto found = fromPropertyList(*profile);
    if (found.identifier == identifier) return found;
  }
  return std::nullopt;
}

}  // namespace vnsim
