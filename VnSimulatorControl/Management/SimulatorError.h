// Failures of reading a simulator's own facts and reaching its command areas.
#pragma once

#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorError : public Error {
 public:
  enum class Case { runtimeRootUnavailable, commandsUnavailable };

  static SimulatorError runtimeRootUnavailable(std::string udid);
  // A command area whose subsystem is not part of the library yet.
  static SimulatorError commandsUnavailable(std::string area);
  ~SimulatorError() override;

  Case errorCase() const { return case_; }

 private:
  SimulatorError(Case errorCase, std::string description);
  Case case_;
};

}  // namespace vn
