/*
 * Turns a runtime's profile dictionary into typed fields and looks up an installed runtime by
 * identifier. The bundle search parses each readable candidate through the same conversion and
 * compares the resulting identifier; the root path is added afterwards, since it comes from the
 * bundle's location. A missing key or a value of the wrong type leaves its field at the default.
 */
#include "standin/common/RuntimeProfile.h"

#include "standin/common/InstalledProfile.h"

namespace vnsim {

RuntimeProfile RuntimeProfile::fromPropertyList(const vnp::cf::Dict& profile) {
  RuntimeProfile result;
  if (auto it = profile.find("identifier"); it != profile.end() && it->second.get<std::string>()) {
    result.identifier = *it->second.get<std::string>();
  }
  if (auto it = profile.find("VNServices"); it != profile.end() && it->second.get<vnp::cf::Array>()) {
    for (const auto& service : *it->second.get<vnp::cf::Array>()) {
      // An entry that is not text is dropped and the others are kept in order.
      if (const auto* name = service.get<std::string>()) result.services.push_back(*name);
    }
  }
  if (auto it = profile.find("VNMotionCapabilities"); it != profile.end() && it->second.get<vnp::cf::Dict>()) {
    result.motionCapabilities = *it->second.get<vnp::cf::Dict>();
  }
  if (auto it = profile.find("VNNewStyleScreens"); it != profile.end() && it->second.get<bool>()) {
    result.newStyleScreens = *it->second.get<bool>();
  }
  return result;
}

std::optional<RuntimeProfile> RuntimeProfile::installed(const std::string& identifier) {
  std::filesystem::path bundle;
  auto found = installedProfile<RuntimeProfile>("/Library/Developer/CoreSimulator/Profiles/Runtimes", ".simruntime",
                                                identifier, &bundle);
  if (found) found->root = (bundle / "Contents/Resources/RuntimeRoot").string();
  return found;
}

}  // namespace vnsim
