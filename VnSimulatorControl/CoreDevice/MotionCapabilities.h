// What a simulator's motion service says it supports.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/Task.h"

namespace vn {

class Simulator;

// Which way the current orientation is read: from the guest's motion state, or from the
// device-control orientation service.
enum class OrientationReadBackend { guestMotionState, legacyService };

struct MotionCapabilities {
  std::optional<bool> hingeAngle;
  std::optional<bool> deviceMotionState;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("hingeAngle", self.hingeAngle);
    c.field("deviceMotionState", self.deviceMotionState);
  }
  bool operator==(const MotionCapabilities&) const = default;

  // guestMotionState only when deviceMotionState is true.
  OrientationReadBackend orientationReadBackend() const {
    return deviceMotionState == true ? OrientationReadBackend::guestMotionState : OrientationReadBackend::legacyService;
  }

  // The simulator's answer through its CoreDevice client; a simulator without the motion service
  // has both fields absent. Other failures are thrown.
  static Task<MotionCapabilities> resolve(std::shared_ptr<Simulator> simulator);
};

}  // namespace vn
