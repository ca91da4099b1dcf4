// One device feature service ("com.apple.coredevice.feature...."): performs the actions of valid
// request envelopes. Features run on the runtime's service queue, one action at a time.
#pragma once

#include <string>
#include <variant>

#include "standin/runtime/CoreDeviceEnvelope.h"

namespace vnsim::runtime {

// The action's output, or the provider error it fails with.
using ActionResult = std::variant<vnp::xpc::ObjectRef, ProviderError>;

class CoreDeviceFeature {
 public:
  virtual ~CoreDeviceFeature() = default;
  virtual ActionResult perform(const CoreDeviceAction& request) = 0;

 protected:
  static ProviderError unsupportedAction(const std::string& feature, const std::string& action) {
    return {kProviderErrorDomain, kProviderUnsupportedAction, feature + " offers no action " + action};
  }
};

}  // namespace vnsim::runtime
