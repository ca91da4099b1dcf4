// The failures of uninstalling an application from a simulator.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorApplicationUninstallError : public Error {
 public:
  struct UninstallingSystemApplication {
    std::string applicationDescription;
  };
  // The platform's error is kept in the case, not in the text.
  struct UninstallFailed {
    std::string bundleID;
    std::exception_ptr underlying;
  };
  using Case = std::variant<UninstallingSystemApplication, UninstallFailed>;

  explicit SimulatorApplicationUninstallError(Case errorCase);

  static SimulatorApplicationUninstallError uninstallingSystemApplication(std::string applicationDescription);
  static SimulatorApplicationUninstallError uninstallFailed(std::string bundleID, std::exception_ptr underlying);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
