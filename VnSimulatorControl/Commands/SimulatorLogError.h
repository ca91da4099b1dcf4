// Failures of the log commands and of reaching a simulator runtime's tools.
#pragma once

#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorLogError : public Error {
 public:
  struct RuntimeRootUnavailable {
    bool operator==(const RuntimeRootUnavailable&) const = default;
  };
  using Case = std::variant<RuntimeRootUnavailable>;

  explicit SimulatorLogError(Case errorCase);
  // "Could not obtain runtime root for simulator"
  static SimulatorLogError runtimeRootUnavailable() { return SimulatorLogError(RuntimeRootUnavailable{}); }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
