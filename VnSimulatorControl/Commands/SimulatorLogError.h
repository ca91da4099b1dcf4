// Failures of the log commands and of reaching a simulator runtime's tools.
#pragma once

#include <variant>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorLogError : public Error {
 public:
  struct RuntimeRootUnavailable {
    bool operator==(const RuntimeRootUnavailable&) const = default;
  };
  using Case = std::variant<RuntimeRootUnavailable>;

  explicit SimulatorLogError(Case value);
  // "Could not obtain runtime root for simulator"
  static SimulatorLogError runtimeRootUnavailable() { return SimulatorLogError(RuntimeRootUnavailable{}); }

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
