// Failures of the lifecycle commands beyond the simulator's state.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorLifecycleError : public Error {
 public:
  // The framework's refusal, when it gave one, is the underlying error.
  struct OpenURLFailed {
    std::string url;
    std::string simulatorDescription;
  };
  using Case = std::variant<OpenURLFailed>;

  explicit SimulatorLifecycleError(Case errorCase, std::exception_ptr underlying = nullptr);

  // "Failed to open URL <url> on simulator <description>[: <underlying>]"
  static SimulatorLifecycleError openURLFailed(std::string url, std::string simulatorDescription,
                                               std::exception_ptr underlying);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
