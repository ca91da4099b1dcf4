// The display reports the simulator pushes over a CoreDevice side channel: the subscription's
// input and the pushed messages, each of which must carry the subscription's channel back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorControl/CoreDevice/CoreDeviceRequest.h"
#include "VnSimulatorControl/Display/SimulatorDisplayProtocol.h"
#include "vnp/fnd/UUID.h"

namespace vn {

struct SimulatorDisplayUpdatesProtocol {
  static constexpr const char* kFeature = "com.apple.coredevice.feature.displayinfoupdates";
  static constexpr const char* kAction = "com.apple.coredevice.action.displayinfoupdates";

  using StreamInput = CoreDeviceStreamInput<CoreDeviceEmptyInput>;
  using StreamEvent = CoreDeviceStreamEvent<SimulatorDisplayProtocol::Report>;

  // One pushed message as a report: none for an empty push, else its last element interpreted
  // (its content's problems as a failed report). Throws SimulatorCoreDeviceError::malformed for a
  // message that does not decode or belongs to another channel, which ends the subscription.
  static std::optional<SimulatorDisplayReport> report(const vnp::xpc::ObjectRef& message,
                                                      const vnp::fnd::UUID& channel);
};

}  // namespace vn
