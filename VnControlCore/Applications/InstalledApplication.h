// The record of one application installed on a target: its bundle, how it was installed and its
// data container, built from the information dictionaries a simulator reports.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Text/TextSet.h"

namespace vn {

enum class ApplicationInstallType { unknown, system, mac, user, userEnterprise, userDevelopment };

template <>
struct TextSet<ApplicationInstallType> {
  static constexpr std::array<std::string_view, 6> texts{"unknown", "system",          "mac",
                                                         "user",    "user_enterprise", "user_development"};
};

// A key of a simulator's installed-application dictionary.
struct ApplicationInstallInfoKey {
  std::string rawValue;

  static ApplicationInstallInfoKey applicationType() { return {"ApplicationType"}; }
  static ApplicationInstallInfoKey bundleIdentifier() { return {"CFBundleIdentifier"}; }
  static ApplicationInstallInfoKey bundleName() { return {"CFBundleName"}; }
  static ApplicationInstallInfoKey path() { return {"Path"}; }
  static ApplicationInstallInfoKey signerIdentity() { return {"SignerIdentity"}; }

  bool operator==(const ApplicationInstallInfoKey&) const = default;
  auto operator<=>(const ApplicationInstallInfoKey&) const = default;
};

class InstalledApplication {
 public:
  InstalledApplication(BundleDescriptor bundle, ApplicationInstallType installType,
                       std::optional<std::string> dataContainer)
      : bundle_(std::move(bundle)), installType_(installType), dataContainer_(std::move(dataContainer)) {}
  InstalledApplication(BundleDescriptor bundle, const std::optional<std::string>& installTypeString,
                       const std::optional<std::string>& signerIdentity, std::optional<std::string> dataContainer)
      : InstalledApplication(std::move(bundle), installType(installTypeString, signerIdentity),
                             std::move(dataContainer)) {}

  // From the dictionary's "ApplicationType" (any letter case) and "SignerIdentity" (compared
  // case-sensitively): a user install is an enterprise or development one by its signer.
  static ApplicationInstallType installType(const std::optional<std::string>& from,
                                            const std::optional<std::string>& signerIdentity);
  static std::string string(ApplicationInstallType from) { return std::string(rawValue(from)); }

  const BundleDescriptor& bundle() const { return bundle_; }
  ApplicationInstallType installType() const { return installType_; }
  std::string installTypeString() const { return string(installType_); }
  const std::optional<std::string>& dataContainer() const { return dataContainer_; }

  // "Bundle <bundle> | Install Type <type> | Container <path or nil>"
  std::string description() const;
  bool operator==(const InstalledApplication&) const = default;

 private:
  BundleDescriptor bundle_;
  ApplicationInstallType installType_;
  std::optional<std::string> dataContainer_;
};

}  // namespace vn

template <>
struct std::hash<vn::ApplicationInstallInfoKey> {
  std::size_t operator()(const vn::ApplicationInstallInfoKey& key) const noexcept {
    return std::hash<std::string>{}(key.rawValue);
  }
};

// The bundle and the install type only, so records differing in their container hash alike.
template <>
struct std::hash<vn::InstalledApplication> {
  std::size_t operator()(const vn::InstalledApplication& application) const noexcept {
    return std::hash<vn::BundleDescriptor>{}(application.bundle()) * 31 +
           static_cast<std::size_t>(application.installType());
  }
};
