// What a simulator's motion service says it supports.
#pragma once

#include <optional>

namespace vn {

struct MotionCapabilities {
  std::optional<bool> hingeAngle;
  std::optional<bool> deviceMotionState;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("hingeAngle", self.hingeAngle);
    c.field("deviceMotionState", self.deviceMotionState);
  }
  bool operator==(const MotionCapabilities&) const = default;
};

}  // namespace vn
