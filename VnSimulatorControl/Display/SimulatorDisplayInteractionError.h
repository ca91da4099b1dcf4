// The failures of binding an interaction to a display.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"
#include "vnp/cg/Geometry.h"

namespace vn {

class SimulatorDisplayInteractionError : public Error, public SimulatorFailureClassifying {
 public:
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

  explicit SimulatorDisplayInteractionError(Case value);
  ~SimulatorDisplayInteractionError() override;

  static SimulatorDisplayInteractionError unsupportedCapability(std::string capability);
  static SimulatorDisplayInteractionError inactiveDisplay(std::string uniqueID);
  static SimulatorDisplayInteractionError missingMapping(std::string uniqueID);
  static SimulatorDisplayInteractionError invalidPoint(vnp::cg::CGPoint point, vnp::cg::CGSize bounds);
  static SimulatorDisplayInteractionError nonFinitePoint(vnp::cg::CGPoint point);

  // "x is NaN", "y is infinite" ... for each coordinate that is not finite, x first, joined with ", ".
  static std::string nonFiniteAxes(vnp::cg::CGPoint point);
  // "is outside", or "is not a real position (<axes>) within" when an axis is not finite.
  static std::string invalidity(vnp::cg::CGPoint point);

  const Case& value() const { return value_; }
  // Case by case; NaN coordinates never compare equal.
  bool operator==(const SimulatorDisplayInteractionError& other) const { return value_ == other.value_; }
  SimulatorFailureKind failureKind() const override;

 private:
  Case value_;
};

}  // namespace vn
