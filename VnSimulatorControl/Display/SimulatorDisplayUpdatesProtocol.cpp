/*
 * Turns one pushed message into a display report once its channel matches the subscription's.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayUpdatesProtocol.h"

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"

namespace vn {

std::optional<SimulatorDisplayReport> SimulatorDisplayUpdatesProtocol::report(const vnp::xpc::ObjectRef& message,
                                                                              const vnp::fnd::UUID& channel) {
  const auto event = SimulatorCoreDevice::decode<StreamEvent>(message);
  // Compared before the elements are looked at, so an empty push from another channel throws too.
  if (event.channel != channel.UUIDString())
    throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"Unexpected side channel"});
  const auto& elements = event.status.pushing.elements;
  if (elements.empty()) return std::nullopt;
  // Of three pushed reports only the third is checked and interpreted.
  return SimulatorDisplayProtocol::checked(elements.back());
}

}  // namespace vn
