// Failures of reading a simulator's own facts.
#pragma once

#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorError : public Error {
 public:
  enum class Case { runtimeRootUnavailable };

  static SimulatorError runtimeRootUnavailable(std::string udid);
  ~SimulatorError() override;

  Case errorCase() const { return case_; }

 private:
  SimulatorError(Case errorCase, std::string description);
  Case case_;
};

}  // namespace vn
