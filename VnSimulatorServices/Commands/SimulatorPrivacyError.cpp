/*
 * Words each failure of changing service access or scheme approval as one sentence. Sets are first
 * turned into lists of strings and then joined by CollectionInformation, in one of two styles:
 * setDescription for requests that lacked an argument, oneLine for services that no step handled.
 * The sets are ordered, so equal sets give equal text.
 */
#include "VnSimulatorServices/Commands/SimulatorPrivacyError.h"

#include <vector>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {
namespace {

// A set as the messages show it: bracketed, identifiers quoted, services by their qualified name.
std::string setDescription(const std::set<std::string>& bundleIDs) {
  std::vector<std::string> quoted;
  for (const auto& bundleID : bundleIDs) quoted.push_back("\"" + bundleID + "\"");
  return CollectionInformation::oneLineDescription(quoted);
}

// Puts the qualified prefix before each raw name, unlike oneLine, which shows the bare name. Both
// styles appear in user-visible messages, so swapping the helpers changes the text.
std::string setDescription(const std::set<TargetSettingsService>& services) {
  std::vector<std::string> names;
  for (auto service : services)
    names.push_back("VnControlCore.TargetSettingsService." + std::string(rawValue(service)));
  return CollectionInformation::oneLineDescription(names);
}

// Stores views without copying, which relies on rawValue referring to text that outlives the call;
// a temporary string returned there would leave them dangling.
std::string oneLine(const std::set<TargetSettingsService>& services) {
  std::vector<std::string_view> names;
  for (auto service : services) names.push_back(rawValue(service));
  return CollectionInformation::oneLineDescription(names);
}

}  // namespace

std::string SimulatorPrivacyErrorCases::describe(const Case& value) {
  using E = SimulatorPrivacyError;
  // The visit needs a lambda for each alternative of Case, and all of them must return the same
  // type.
  return std::visit(
      Overloaded{
          [](const E::NoServicesToGrant& c) {
            return "Cannot approve any services for " + setDescription(c.bundleIDs) +
                   " since no services were provided";
          },
          [](const E::NoBundleIDsToGrant& c) {
            return "Cannot approve " + setDescription(c.services) + " since no bundle ids were provided";
          },
          [](const E::UnhandledGrantServices& c) {
            return "Cannot approve " + oneLine(c.services) + " since there is no handling of it";
          },
          [](const E::NoServicesToRevoke& c) {
            return "Cannot revoke any services for " + setDescription(c.bundleIDs) + " since no services were provided";
          },
          [](const E::NoBundleIDsToRevoke& c) {
            return "Cannot revoke " + setDescription(c.services) + " since no bundle ids were provided";
          },
          [](const E::UnhandledRevokeServices& c) {
            return "Cannot revoke " + oneLine(c.services) + " since there is no handling of it";
          },
          [](const E::EmptyScheme& c) { return "Empty scheme provided to " + c.operation; },
          [](const E::EmptyBundleIDs& c) { return "Empty bundleID set provided to " + c.operation; },
          [](const E::SchemeApprovalPlistUnreadable& c) { return "Failed to read the file at " + c.path; },
          [](const E::SchemeApprovalDirectoryCreationFailed&) {
            // Wrapped in std::string because a bare literal would make this lambda return const
            // char*, and std::visit rejects visitors whose return types differ.
            return std::string("Failed to create folders for scheme approval plist");
          },
          [](const E::NoDataDirectoryForPlists&) {
            return std::string("The Simulator has no data directory, so its plists cannot be located");
          },
          [](const E::SchemeApprovalPlistWriteFailed&) { return std::string("Failed to write scheme approval plist"); },
      },
      value);
}

}  // namespace vn
