// The motion feature: reports the motion capabilities of the device's runtime.
#pragma once

#include "standin/runtime/CoreDeviceFeature.h"
#include "vnp/cf/Value.h"

namespace vnsim::runtime {

class MotionFeature final : public CoreDeviceFeature {
 public:
  static constexpr const char* kIdentifier = "com.apple.coredevice.feature.monitormotion";
  static constexpr const char* kQueryCapabilitiesAction = "com.apple.coredevice.action.querymotioncapabilities";

  // The capabilities as the runtime profile gives them: flags by name.
  MotionFeature(std::string udid, vnp::cf::Dict capabilities)
      : CoreDeviceFeature(kIdentifier, std::move(udid)), capabilities_(std::move(capabilities)) {}

 protected:
  ActionResult perform(const CoreDeviceAction& request) override;

 private:
  const vnp::cf::Dict capabilities_;
};

}  // namespace vnsim::runtime
