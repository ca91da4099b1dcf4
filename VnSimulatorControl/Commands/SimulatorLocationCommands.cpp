/*
 * Sets a simulator's location by a device call made on the device call queue, and turns a refusal
 * into a thrown error.
 */
#include "VnSimulatorControl/Commands/SimulatorLocationCommands.h"

#include "VnControlCore/Async/Perform.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/cs/SimError.h"

namespace vn {

Task<void> SimulatorLocationCommands::set(double longitude, double latitude) {
  return perform(deviceCallQueue(), [device = simulator_->device(), longitude, latitude] {
    vnp::fnd::ErrorRef error;
    if (device->setLocationWithLatitude(latitude, longitude, &error)) return;
    // The device's own error goes first; the general one below covers a refusal that came without
    // any, so that it cannot pass for success.
    if (error) throw *error;
    throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 0,
                          {{vnp::fnd::kLocalizedDescriptionKey, "setLocationWithLatitude:andLongitude:error: failed"}});
  });
}

std::shared_ptr<LocationCommands> Simulator::location() {
  return std::make_shared<SimulatorLocationCommands>(shared_from_this());
}

}  // namespace vn
