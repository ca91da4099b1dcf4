// The failures of starting a debug server for a simulator's application before anything starts.
#pragma once

#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorDebugServerErrorCases {
  // A debugger can never connect to port 0.
  struct UnconnectablePort {
    std::uint16_t port = 0;
  };
  using Case = std::variant<UnconnectablePort>;

  static std::string describe(const Case& value);
};

class SimulatorDebugServerError : public CaseError<SimulatorDebugServerErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
