// Failures of the log commands and of reaching a simulator runtime's tools.
#pragma once

#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorLogErrorCases {
  struct RuntimeRootUnavailable {
    bool operator==(const RuntimeRootUnavailable&) const = default;
  };
  using Case = std::variant<RuntimeRootUnavailable>;

  static std::string describe(const Case& value);
};

class SimulatorLogError : public CaseError<SimulatorLogErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
