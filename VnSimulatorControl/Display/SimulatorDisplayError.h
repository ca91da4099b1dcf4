// The failures of finding a simulator's display in a usable state. Every case is "not ready".
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

namespace vn {

struct SimulatorDisplayErrorCases {
  struct AmbiguousActiveDisplays {
    std::vector<std::string> uniqueIDs;
    bool operator==(const AmbiguousActiveDisplays&) const = default;
  };
  struct ScreensNotReported {
    double within = 0;
    bool operator==(const ScreensNotReported&) const = default;
  };
  struct Changed {
    bool operator==(const Changed&) const = default;
  };
  // The layout moved to a display that is not lit yet.
  struct Transitioning {
    bool operator==(const Transitioning&) const = default;
  };
  struct NoActiveIntegratedDisplay {
    bool operator==(const NoActiveIntegratedDisplay&) const = default;
  };
  using Case =
      std::variant<AmbiguousActiveDisplays, ScreensNotReported, Changed, Transitioning, NoActiveIntegratedDisplay>;

  static std::string describe(const Case& value);
};

class SimulatorDisplayError : public CaseError<SimulatorDisplayErrorCases>, public SimulatorFailureClassifying {
 public:
  using CaseError::CaseError;
  ~SimulatorDisplayError() override;

  SimulatorFailureKind failureKind() const override { return SimulatorFailureKind::notReady(); }
};

}  // namespace vn
