// Failures of the lifecycle commands beyond the simulator's state.
#pragma once

#include <exception>
#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorLifecycleError : public Error {
 public:
  enum class Case { openURLFailed };

  // "Failed to open URL <url> on simulator <description>[: <underlying>]"
  static SimulatorLifecycleError openURLFailed(std::string url, std::string simulatorDescription,
                                               std::exception_ptr underlying);
  ~SimulatorLifecycleError() override;

  Case errorCase() const { return case_; }
  const std::exception_ptr& underlying() const { return underlying_; }

 private:
  SimulatorLifecycleError(Case errorCase, std::string description, std::exception_ptr underlying);
  Case case_;
  std::exception_ptr underlying_;
};

}  // namespace vn
