// The failures of uninstalling an application from a simulator.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorApplicationUninstallErrorCases {
  struct UninstallingSystemApplication {
    std::string applicationDescription;
  };
  // The platform's error is the underlying error, not told in the text.
  struct UninstallFailed {
    std::string bundleID;
    std::exception_ptr underlying;
  };
  using Case = std::variant<UninstallingSystemApplication, UninstallFailed>;

  static std::string describe(const Case& value);
};

class SimulatorApplicationUninstallError : public CaseError<SimulatorApplicationUninstallErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
