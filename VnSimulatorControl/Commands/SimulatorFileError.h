// The failures of finding a simulator's file containers.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorFileError : public Error {
 public:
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

  explicit SimulatorFileError(Case errorCase);

  static SimulatorFileError noDataContainer(std::string applicationDescription);
  static SimulatorFileError noDataDirectory(std::string simulatorDescription);
  static SimulatorFileError unsupportedOnSimulators(std::string operation);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
