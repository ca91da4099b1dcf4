// The failures of binding an interaction to a display.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"
#include "vnp/cg/Geometry.h"

namespace vn {

struct SimulatorDisplayInteractionErrorCases {
  // What the simulator or its guest lacks, as a phrase.
  struct UnsupportedCapability {
    std::string capability;
    bool operator==(const UnsupportedCapability&) const = default;
  };
  struct InactiveDisplay {
    std::string uniqueID;
    bool operator==(const InactiveDisplay&) const = default;
  };
  struct MissingMapping {
    std::string uniqueID;
    bool operator==(const MissingMapping&) const = default;
  };
  // A touch point and the display's size in points.
  struct InvalidPoint {
    vnp::cg::CGPoint point;
    vnp::cg::CGSize bounds;
    bool operator==(const InvalidPoint&) const = default;
  };
  struct NonFinitePoint {
    vnp::cg::CGPoint point;
    bool operator==(const NonFinitePoint&) const = default;
  };
  using Case = std::variant<UnsupportedCapability, InactiveDisplay, MissingMapping, InvalidPoint, NonFinitePoint>;

  static std::string describe(const Case& value);
};

class SimulatorDisplayInteractionError : public CaseError<SimulatorDisplayInteractionErrorCases>,
                                         public SimulatorFailureClassifying {
 public:
  using CaseError::CaseError;
  ~SimulatorDisplayInteractionError() override;

  // "x is NaN", "y is infinite" ... for each coordinate that is not finite, x first, joined with ", ".
  static std::string nonFiniteAxes(vnp::cg::CGPoint point);
  // "is outside", or "is not a real position (<axes>) within" when an axis is not finite.
  static std::string invalidity(vnp::cg::CGPoint point);

  // Case by case; NaN coordinates never compare equal.
  SimulatorFailureKind failureKind() const override;
};

}  // namespace vn
