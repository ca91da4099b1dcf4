// The error of an operation that finds the simulator in a state in which it cannot run.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

// `operation` is a verb phrase ("boot"), `state` a state's display name ("Shutting Down").
struct SimulatorStateErrorCases {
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

  static std::string describe(const Case& value);
};

class SimulatorStateError : public CaseError<SimulatorStateErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
