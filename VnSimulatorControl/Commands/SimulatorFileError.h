// The failures of finding a simulator's file containers.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// Each case carries just the text that describe() puts into its message, already worded by whoever
// raises the error.
struct SimulatorFileErrorCases {
  struct NoDataContainer {
    std::string applicationDescription;
  };
  struct NoDataDirectory {
    std::string simulatorDescription;
  };
  struct UnsupportedOnSimulators {
    std::string operation;
  };
  using Case = std::variant<NoDataContainer, NoDataDirectory, UnsupportedOnSimulators>;

  static std::string describe(const Case& value);
};

// Inherits the constructors of CaseError, so an error can be built with them directly.
class SimulatorFileError : public CaseError<SimulatorFileErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
