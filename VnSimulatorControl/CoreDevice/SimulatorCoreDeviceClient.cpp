/*
 * Sends CoreDevice actions for one simulator and keeps two answers, the version and the motion
 * capabilities, behind one mutex. An action reads the version into its envelope before it
 * connects, so a failed version read opens no connection. The coroutines hold the client by shared
 * pointer, which keeps it alive while a reply is awaited.
 */
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

// Defined here alone, so code elsewhere cannot make one for the public constructor and has to go
// through create(). That guarantees the shared ownership shared_from_this() needs.
struct SimulatorCoreDeviceClient::Token {};

std::shared_ptr<SimulatorCoreDeviceClient> SimulatorCoreDeviceClient::create(std::string deviceID,
                                                                             SimulatorXPCConnector connector,
                                                                             ReadVersion readVersion) {
  return std::make_shared<SimulatorCoreDeviceClient>(Token{}, std::move(deviceID), std::move(connector),
                                                     std::move(readVersion));
}

SimulatorCoreDeviceClient::SimulatorCoreDeviceClient(const Token&, std::string deviceID,
                                                     SimulatorXPCConnector connector, ReadVersion readVersion)
    : deviceID_(std::move(deviceID)),
      queue_("com.quorvel.VnSimulatorControl.coredevice"),
      connector_(std::move(connector)),
      readVersion_(std::move(readVersion)) {}

CoreDeviceVersion SimulatorCoreDeviceClient::version() {
  // Concurrent first callers wait for the one read.
  vnbase::MutexLock guard(lock_);
  if (!cachedVersion_) cachedVersion_ = readVersion_();
  return *cachedVersion_;
}

Task<MotionCapabilities> SimulatorCoreDeviceClient::motionCapabilitiesOf(
    std::shared_ptr<SimulatorCoreDeviceClient> self) {
  {
    // The guard has to end with this block: perform() below reaches version(), which takes the
    // same lock, and a lock should not be held across a suspension.
    vnbase::MutexLock guard(self->lock_);
    if (self->cachedMotionCapabilities_) co_return *self->cachedMotionCapabilities_;
  }
  // Not under the lock: two overlapping first calls both ask, and the last answer is kept.
  MotionCapabilities capabilities =
      co_await self->perform<MotionCapabilities>("com.apple.coredevice.action.querymotioncapabilities",
                                                 "com.apple.coredevice.feature.monitormotion", CoreDeviceEmptyInput{});
  {
    vnbase::MutexLock guard(self->lock_);
    self->cachedMotionCapabilities_ = capabilities;
  }
  co_return capabilities;
}

std::shared_ptr<SimulatorCoreDeviceClient> coreDeviceClient(const Simulator& simulator) {
  return simulator.commandCache().resolve<std::shared_ptr<SimulatorCoreDeviceClient>>([&] {
    return SimulatorCoreDeviceClient::create(simulator.device()->UDID().UUIDString(),
                                             SimulatorXPCConnector::simulator(simulator));
  });
}

}  // namespace vn
