// The failures of finding a simulator's display in a usable state. Every case is "not ready".
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

namespace vn {

class SimulatorDisplayError : public Error, public SimulatorFailureClassifying {
 public:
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

  explicit SimulatorDisplayError(Case value);
  ~SimulatorDisplayError() override;

  static SimulatorDisplayError ambiguousActiveDisplays(std::vector<std::string> uniqueIDs);
  static SimulatorDisplayError screensNotReported(double within);
  static SimulatorDisplayError changed();
  static SimulatorDisplayError transitioning();
  static SimulatorDisplayError noActiveIntegratedDisplay();

  const Case& value() const { return value_; }
  bool operator==(const SimulatorDisplayError& other) const { return value_ == other.value_; }
  SimulatorFailureKind failureKind() const override { return SimulatorFailureKind::notReady(); }

 private:
  Case value_;
};

}  // namespace vn
