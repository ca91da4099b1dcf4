/*
 * Builds a catalog of device types and runtimes from the property lists inside bundles on disk.
 * readCatalog scans two subfolders, turns each bundle into an object and passes over those without
 * a readable profile or an identifier. installedCatalog keeps one such catalog and shares it
 * across the process.
 */
#include "standin/frameworks/CoreSimulator/Profiles.h"

#include <algorithm>
#include <filesystem>

#include "standin/common/RealPath.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/paths/Paths.h"

namespace vnsim::coresimulator {

namespace {

// The entries of a folder with the extension, sorted by name.
std::vector<std::filesystem::path> bundlesIn(const std::filesystem::path& folder, const std::string& extension) {
  std::vector<std::filesystem::path> bundles;
  // A missing or unreadable folder sets this and gives an empty list instead of an exception; an
  // error halfway keeps the entries found so far.
  std::error_code failure;
  for (std::filesystem::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
    const auto& entry = *it;
    if (entry.path().extension() == extension) bundles.push_back(entry.path());
  }
  // Directory order is unspecified. Sorting makes the catalog's order repeatable, and with it
  // which of two duplicates a lookup finds.
  std::sort(bundles.begin(), bundles.end());
  return bundles;
}

}  // namespace

std::shared_ptr<DeviceType> DeviceType::fromProfile(const vnp::cf::Dict& profile) {
  const auto identifier = vnp::cf::valueFor<std::string>(profile, "identifier");
  if (!identifier) return nullptr;
  auto type = std::make_shared<DeviceType>();
  type->identifier_ = *identifier;
  type->name_ = vnp::cf::valueFor<std::string>(profile, "name");
  // Missing numbers fall back to family 0, a screen of 0 by 0 and scale 1, so only a missing
  // identifier rejects a profile.
  type->productFamilyID_ = static_cast<std::int64_t>(vnp::cf::valueFor<double>(profile, "productFamilyID").value_or(0));
  type->mainScreenSize_ = {vnp::cf::valueFor<double>(profile, "mainScreenWidth").value_or(0),
                           vnp::cf::valueFor<double>(profile, "mainScreenHeight").value_or(0)};
  type->mainScreenScale_ = static_cast<float>(vnp::cf::valueFor<double>(profile, "mainScreenScale").value_or(1));
  return type;
}

std::string DeviceType::description() const {
  return "<SimDeviceType: " + name_.value_or(identifier_) + " (" + identifier_ + ")>";
}

std::shared_ptr<Runtime> Runtime::fromBundle(const std::string& bundlePath) {
  auto profile = vnp::fnd::dictionaryWithContentsOfFile(bundlePath + "/Contents/Resources/profile.plist");
  if (!profile) return nullptr;
  const auto identifier = vnp::cf::valueFor<std::string>(*profile, "identifier");
  if (!identifier) return nullptr;
  auto runtime = std::make_shared<Runtime>();
  runtime->identifier_ = *identifier;
  runtime->name_ = vnp::cf::valueFor<std::string>(*profile, "name");
  runtime->versionString_ = vnp::cf::valueFor<std::string>(*profile, "versionString");
  runtime->buildVersionString_ = vnp::cf::valueFor<std::string>(*profile, "buildVersionString");
  if (auto it = profile->find("supportedProductFamilyIDs"); it != profile->end()) {
    if (const auto* families = it->second.get<vnp::cf::Array>()) {
      for (const auto& family : *families) {
        // Elements that are not integers are skipped. If none is left, the runtime supports no
        // device type.
        if (const auto* number = family.get<std::int64_t>()) runtime->productFamilies_.insert(*number);
      }
    }
  }
  const std::string root = bundlePath + "/Contents/Resources/RuntimeRoot";
  std::error_code failure;
  // The error_code form treats a folder that cannot be examined as absent instead of throwing. If
  // realPath gives nothing, the path is kept as built.
  if (std::filesystem::is_directory(root, failure)) runtime->root_ = realPath(root).value_or(root);
  // A runtime without its root folder stays in the catalog, marked as not available.
  runtime->available_ = runtime->root_.has_value();
  // Moved last, because the reads above still need the profile.
  runtime->profile_ = std::move(*profile);
  return runtime;
}

bool Runtime::supportsDeviceType(const std::shared_ptr<vnp::cs::SimDeviceType>& deviceType) const {
  // A null device type is not supported. With families {1, 2}, a type of family 2 is; one of
  // family 0, the value for a profile that names none, is not.
  return deviceType && productFamilies_.contains(deviceType->productFamilyID());
}

std::string Runtime::description() const {
  return "<SimRuntime: " + name_.value_or(identifier_) + " (" + versionString_.value_or("?") + " - " +
         buildVersionString_.value_or("?") + ") - " + identifier_ + ">";
}

std::shared_ptr<DeviceType> Catalog::deviceType(const std::string& identifier) const {
  for (const auto& type : deviceTypes) {
    // The first match wins: of two bundles with one identifier, the one whose path sorts first.
    if (type->identifier() == identifier) return type;
  }
  return nullptr;
}

std::shared_ptr<Runtime> Catalog::runtime(const std::string& identifier) const {
  for (const auto& runtime : runtimes) {
    if (runtime->identifier() == identifier) return runtime;
  }
  return nullptr;
}

std::shared_ptr<const Catalog> readCatalog(const std::string& profilesDirectory) {
  auto catalog = std::make_shared<Catalog>();
  for (const auto& bundle : bundlesIn(profilesDirectory + "/DeviceTypes", ".simdevicetype")) {
    auto profile = vnp::fnd::dictionaryWithContentsOfFile((bundle / "Contents/Resources/profile.plist").string());
    if (!profile) continue;
    if (auto type = DeviceType::fromProfile(*profile)) catalog->deviceTypes.push_back(std::move(type));
  }
  for (const auto& bundle : bundlesIn(profilesDirectory + "/Runtimes", ".simruntime")) {
    if (auto runtime = Runtime::fromBundle(bundle.string())) catalog->runtimes.push_back(std::move(runtime));
  }
  return catalog;
}

std::shared_ptr<const Catalog> installedCatalog() {
  // Initialised once even if several threads arrive together. Bundles installed later are not seen
  // by this process.
  static const std::shared_ptr<const Catalog> catalog =
      readCatalog(vnp::paths::host("/Library/Developer/CoreSimulator/Profiles"));
  return catalog;
}

}  // namespace vnsim::coresimulator
