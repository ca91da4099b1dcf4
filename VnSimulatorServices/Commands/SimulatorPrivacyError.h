// Failures of granting and revoking an application's access to protected services and URL
// schemes of a simulator.
#pragma once

#include <exception>
#include <set>
#include <string>
#include <variant>

#include "VnControlCore/Configuration/TargetSettingsService.h"
#include "VnControlCore/Errors/Error.h"

namespace vn {

// Grant and revoke have separate cases for the same three mistakes, so a catcher can tell the
// direction from the type alone.
struct SimulatorPrivacyErrorCases {
  struct NoServicesToGrant {
    std::set<std::string> bundleIDs;
  };
  struct NoBundleIDsToGrant {
    std::set<TargetSettingsService> services;
  };
  // Holds just the services left over after the other steps ran, not the whole request.
  struct UnhandledGrantServices {
    std::set<TargetSettingsService> services;
  };
  struct NoServicesToRevoke {
    std::set<std::string> bundleIDs;
  };
  struct NoBundleIDsToRevoke {
    std::set<TargetSettingsService> services;
  };
  struct UnhandledRevokeServices {
    std::set<TargetSettingsService> services;
  };
  // The operation is ready-made text, "url approve" or "url revoke", that ends the message.
  struct EmptyScheme {
    std::string operation;
  };
  struct EmptyBundleIDs {
    std::string operation;
  };
  // Raised for a file that exists but yields no dictionary; a missing file is not an error.
  struct SchemeApprovalPlistUnreadable {
    std::string path;
  };
  // The cause is the underlying error, not told in the text.
  struct SchemeApprovalDirectoryCreationFailed {
    // Set even when the failed call gave no error, then to a POSIX error with code 0, so it can be
    // rethrown without a null check.
    std::exception_ptr underlying;
  };
  struct NoDataDirectoryForPlists {};
  struct SchemeApprovalPlistWriteFailed {};
  using Case = std::variant<NoServicesToGrant, NoBundleIDsToGrant, UnhandledGrantServices, NoServicesToRevoke,
                            NoBundleIDsToRevoke, UnhandledRevokeServices, EmptyScheme, EmptyBundleIDs,
                            SchemeApprovalPlistUnreadable, SchemeApprovalDirectoryCreationFailed,
                            NoDataDirectoryForPlists, SchemeApprovalPlistWriteFailed>;

  static std::string describe(const Case& value);
};

// Brings the case types into its own scope through the base, which is why throwing code can write
// SimulatorPrivacyError::EmptyScheme.
class SimulatorPrivacyError : public CaseError<SimulatorPrivacyErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
