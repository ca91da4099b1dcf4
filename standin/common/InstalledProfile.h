#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vnp/fnd/PropertyList.h"
#include "vnp/paths/Paths.h"

namespace vnsim {

// The first bundle of `extension` under the host folder whose profile.plist names `identifier`.
// Bundles without a readable profile are passed over, as the platform passes them over. The
// bundle's host path goes to `bundle` when given.
template <typename Profile>
std::optional<Profile> installedProfile(const std::string& hostFolder, const std::string& extension,
                                        const std::string& identifier, std::filesystem::path* bundle = nullptr) {
  const std::filesystem::path folder = vnp::paths::host(hostFolder);
  std::error_code failure;
  for (std::filesystem::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
    if (it->path().extension() != extension) continue;
    auto profile = vnp::fnd::dictionaryWithContentsOfFile((it->path() / "Contents/Resources/profile.plist").string());
    if (!profile) continue;
    auto found = Profile::fromPropertyList(*profile);
    if (found.identifier != identifier) continue;
    if (bundle) *bundle = it->path();
    return found;
  }
  return std::nullopt;
}

}  // namespace vnsim
