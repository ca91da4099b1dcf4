// The failure of a screenshot capture itself. The errors' shape is the library's one (see
// Utility/Error.h).
#pragma once

#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorScreenshotErrorCases {
  // No surface yet, or rendering gave no image.
  struct CaptureFailed {};
  using Case = std::variant<CaptureFailed>;

  static std::string describe(const Case& value);
};

class SimulatorScreenshotError : public CaseError<SimulatorScreenshotErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
