// The failure of a screenshot capture itself. The errors' shape is the library's one (see
// Utility/Error.h).
#pragma once

#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorScreenshotError : public Error {
 public:
  // No surface yet, or rendering gave no image.
  struct CaptureFailed {};
  using Case = std::variant<CaptureFailed>;

  explicit SimulatorScreenshotError(Case errorCase);
  static SimulatorScreenshotError captureFailed();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
