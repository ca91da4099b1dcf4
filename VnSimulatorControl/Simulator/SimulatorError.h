// Failures of reading a simulator's own facts and reaching its command areas.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorError : public Error {
 public:
  struct RuntimeRootUnavailable {
    std::string udid;
  };
  // A command area whose subsystem is not part of the library yet.
  struct CommandsUnavailable {
    std::string area;
  };
  using Case = std::variant<RuntimeRootUnavailable, CommandsUnavailable>;

  explicit SimulatorError(Case errorCase);

  static SimulatorError runtimeRootUnavailable(std::string udid);
  static SimulatorError commandsUnavailable(std::string area);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
