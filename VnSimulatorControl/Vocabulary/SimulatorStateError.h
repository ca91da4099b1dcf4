// The error of an operation that finds the simulator in a state in which it cannot run.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// `operation` is a verb phrase ("boot"), `state` a state's display name ("Shutting Down").
class SimulatorStateError : public Error {
 public:
  struct NotBooted {
    std::string operation;
    std::string state;
  };
  struct NotShutdown {
    std::string operation;
    std::string state;
  };
  struct UnknownState {
    std::string operation;
  };
  using Case = std::variant<NotBooted, NotShutdown, UnknownState>;

  explicit SimulatorStateError(Case errorCase);

  static SimulatorStateError notBooted(std::string operation, std::string state);
  static SimulatorStateError notShutdown(std::string operation, std::string state);
  static SimulatorStateError unknownState(std::string operation);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
