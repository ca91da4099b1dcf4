/*
 * Sorts an installed application into an install type and writes its one-line summary. The
 * declared type is matched first, and the signer is consulted only to split a user install
 * further. The constructor that takes the raw strings stores just the result, so the signer itself
 * is not kept.
 */
#include "VnControlCore/Applications/InstalledApplication.h"

#include <algorithm>

namespace vn {

ApplicationInstallType InstalledApplication::installType(const std::optional<std::string>& from,
                                                         const std::optional<std::string>& signerIdentity) {
  if (!from) return ApplicationInstallType::unknown;
  std::string lowered = *from;
  // Only A to Z are folded, whatever the locale: "User" becomes "user" and other bytes stay as
  // they are.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (lowered == "system") return ApplicationInstallType::system;
  if (lowered == "mac") return ApplicationInstallType::mac;
  if (lowered != "user") return ApplicationInstallType::unknown;
  if (signerIdentity) {
    // The first match wins: a signer holding both this text and a development one counts as
    // enterprise.
    if (signerIdentity->find("iPhone Distribution") != std::string::npos) return ApplicationInstallType::userEnterprise;
    if (signerIdentity->find("iPhone Developer") != std::string::npos ||
        signerIdentity->find("Apple Development") != std::string::npos) {
      return ApplicationInstallType::userDevelopment;
    }
  }
  return ApplicationInstallType::user;
}

std::string InstalledApplication::description() const {
  return "Bundle " + bundle_.description() + " | Install Type " + installTypeString() + " | Container " +
         dataContainer_.value_or("nil");
}

}  // namespace vn
