#include "VnSimulatorControl/Commands/SimulatorLocationCommands.h"

#include "VnControlCore/Async/Perform.h"
#include "VnSimulatorControl/Management/Simulator.h"
#include "VnSimulatorControl/Utility/SimulatorQueues.h"
#include "vnp/cs/SimError.h"

namespace vn {

Task<void> SimulatorLocationCommands::set(double longitude, double latitude) {
  return perform(deviceCallQueue(), [device = simulator_->device(), longitude, latitude] {
    vnp::fnd::ErrorRef error;
    if (device->setLocationWithLatitude(latitude, longitude, &error)) return;
    if (error) throw *error;
    throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 0,
                          {{vnp::fnd::kLocalizedDescriptionKey, "setLocationWithLatitude:andLongitude:error: failed"}});
  });
}

}  // namespace vn
