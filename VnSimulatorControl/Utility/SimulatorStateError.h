// The error of an operation that finds the simulator in a state in which it cannot run.
#pragma once

#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorStateError : public Error {
 public:
  enum class Case { notBooted, notShutdown, unknownState };

  // `operation` is a verb phrase ("boot"), `state` a state's display name ("Shutting Down").
  static SimulatorStateError notBooted(std::string operation, std::string state);
  static SimulatorStateError notShutdown(std::string operation, std::string state);
  static SimulatorStateError unknownState(std::string operation);
  ~SimulatorStateError() override;

  Case errorCase() const { return case_; }
  const std::string& operation() const { return operation_; }
  // Empty for unknownState.
  const std::string& state() const { return state_; }

 private:
  SimulatorStateError(Case errorCase, std::string operation, std::string state, std::string description);
  Case case_;
  std::string operation_;
  std::string state_;
};

}  // namespace vn
