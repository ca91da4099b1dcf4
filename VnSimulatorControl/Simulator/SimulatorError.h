// Failures of reading a simulator's own facts.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorErrorCases {
  struct RuntimeRootUnavailable {
    std::string udid;
  };
  using Case = std::variant<RuntimeRootUnavailable>;

  static std::string describe(const Case& value);
};

class SimulatorError : public CaseError<SimulatorErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
