#include "standin/common/RuntimeProfile.h"

#include <filesystem>

#include "vnp/fnd/PropertyList.h"
#include "vnp/paths/Paths.h"

namespace vnsim {

RuntimeProfile RuntimeProfile::fromPropertyList(const vnp::cf::Dict& profile) {
  RuntimeProfile result;
  if (auto it = profile.find("identifier"); it != profile.end() && it->second.get<std::string>()) {
    result.identifier = *it->second.get<std::string>();
  }
  if (auto it = profile.find("VNServices"); it != profile.end() && it->second.get<vnp::cf::Array>()) {
    for (const auto& service : *it->second.get<vnp::cf::Array>()) {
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
  const std::filesystem::path runtimes = vnp::paths::host("/Library/Developer/CoreSimulator/Profiles/Runtimes");
  std::error_code failure;
  for (std::filesystem::directory_iterator it(runtimes, failure), end; !failure && it != end; it.increment(failure)) {
    if (it->path().extension() != ".simruntime") continue;
    auto profile = vnp::fnd::dictionaryWithContentsOfFile((it->path() / "Contents/Resources/profile.plist").string());
    if (!profile) continue;
    auto found = fromPropertyList(*profile);
    if (found.identifier == identifier) return found;
  }
  return std::nullopt;
}

}  // namespace vnsim
