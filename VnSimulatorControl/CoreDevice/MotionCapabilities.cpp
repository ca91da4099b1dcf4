/*
 * Asks the simulator's CoreDevice client for its motion capabilities and treats an unsupported
 * service as an answer, not a failure.
 */
#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

Task<MotionCapabilities> MotionCapabilities::resolve(std::shared_ptr<Simulator> simulator) {
  auto client = coreDeviceClient(*simulator);
  std::exception_ptr failure;
  try {
    MotionCapabilities capabilities = co_await client->motionCapabilities();
    co_return capabilities;
  } catch (const SimulatorCoreDeviceError& error) {
    if (!std::holds_alternative<SimulatorCoreDeviceError::Unsupported>(error.value())) throw;
  }
  // With both fields absent, orientationReadBackend picks legacyService, so orientation is still
  // read on such a simulator.
  co_return MotionCapabilities{};
}

}  // namespace vn
