// The failures of starting a debug server for a simulator's application before anything starts.
#pragma once

#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorDebugServerError : public Error {
 public:
  // A debugger can never connect to port 0.
  struct UnconnectablePort {
    std::uint16_t port = 0;
  };
  using Case = std::variant<UnconnectablePort>;

  explicit SimulatorDebugServerError(Case errorCase);

  static SimulatorDebugServerError unconnectablePort(std::uint16_t port);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
