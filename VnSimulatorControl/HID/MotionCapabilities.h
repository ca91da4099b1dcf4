// What a simulator's motion service says it supports.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/Task.h"

namespace vn {

class Simulator;

struct MotionCapabilities {
  std::optional<bool> hingeAngle;
  std::optional<bool> deviceMotionState;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("hingeAngle", self.hingeAngle);
    c.field("deviceMotionState", self.deviceMotionState);
  }
  bool operator==(const MotionCapabilities&) const = default;

  // The simulator's answer through its CoreDevice client; a simulator without the motion service
  // has both fields absent. Other failures are thrown.
  static Task<MotionCapabilities> resolve(std::shared_ptr<Simulator> simulator);
};

}  // namespace vn
