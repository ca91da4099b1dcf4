// The motion feature: reports the motion capabilities of the device's runtime.
#pragma once

#include <optional>

#include "standin/runtime/CoreDeviceFeature.h"
#include "vnp/cf/Value.h"

namespace vnsim::runtime {

class MotionFeature final : public CoreDeviceFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.monitormotion";
  static constexpr const char* kQueryCapabilitiesAction = "com.apple.coredevice.action.querymotioncapabilities";

  // The capabilities as the runtime profile gives them: flags by name.
  explicit MotionFeature(vnp::cf::Dict capabilities) : capabilities_(std::move(capabilities)) {}

  ActionResult perform(const CoreDeviceAction& request) override;

 private:
  const vnp::cf::Dict capabilities_;
};

}  // namespace vnsim::runtime
