// The hinge angle of a foldable device, in degrees from 0 to 180.
#pragma once

#include <cstddef>
#include <functional>

namespace vn {

class SimulatorHingeAngle {
 public:
  // Fails with "Hinge angle must be finite and between 0 and 180 degrees" unless 0 <= degrees <=
  // 180; the value is kept as given (negative zero stays negative zero).
  explicit SimulatorHingeAngle(double degrees);

  double degrees() const { return degrees_; }
  bool operator==(const SimulatorHingeAngle& other) const { return degrees_ == other.degrees_; }

 private:
  double degrees_;
};

}  // namespace vn

// Positive and negative zero hash alike, as they compare equal.
template <>
struct std::hash<vn::SimulatorHingeAngle> {
  std::size_t operator()(const vn::SimulatorHingeAngle& angle) const noexcept {
    return std::hash<double>()(angle.degrees() == 0 ? 0.0 : angle.degrees());
  }
};
