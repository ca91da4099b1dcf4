/*
 * Writes a device orientation through the simulator and reads it back as the same enum. Writes
 * either return once the write finishes or go through the inherited confirming loop, which relies
 * on the read and comparison given by this class. Reads pick their source on each call from the
 * resolved motion capabilities, and guest output is decoded by one static function that needs no
 * simulator.
 */
#include "VnSimulatorServices/Commands/SimulatorOrientationCommands.h"

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/HID/SimulatorOrientationProtocol.h"
#include "VnSimulatorControl/HID/SimulatorOrientationWrite.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"

namespace vn {

namespace {

// Decoding shape for the guest's JSON; the string in codingFields is the key looked up, so it has
// to match what the guest prints.
struct GuestOrientationAnswer {
  std::int64_t orientation = 0;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("orientation", self.orientation);
  }
};

}  // namespace

std::shared_ptr<SimulatorOrientationCommands> orientation(std::shared_ptr<Simulator> simulator) {
  return std::make_shared<SimulatorOrientationCommands>(std::move(simulator));
}

Task<void> SimulatorOrientationCommands::set(SimulatorDeviceOrientation orientation) {
  co_await simulator_->writeOrientation(orientation);
}

Task<SimulatorDisplayConfiguration> SimulatorOrientationCommands::set(SimulatorDeviceOrientation orientation,
                                                                      std::chrono::nanoseconds confirmingWithin) {
  // Only fills in the fixed 100 ms interval; the write, the polling and the time limit belong to
  // setConfirming.
  return setConfirming(orientation, confirmingWithin, kConfirmationInterval);
}

Task<void> SimulatorOrientationCommands::set(SimulatorHIDDeviceOrientation orientation,
                                             SimulatorOrientationConvention convention) {
  co_await simulator_->writeOrientation(orientation, convention);
}

Task<SimulatorDeviceOrientation> SimulatorOrientationCommands::current() {
  const MotionCapabilities capabilities = co_await MotionCapabilities::resolve(simulator_);
  // The legacy service returns a finished orientation, so this branch skips both the guest run and
  // the JSON decoding.
  if (capabilities.orientationReadBackend() == OrientationReadBackend::legacyService) {
    co_return co_await SimulatorOrientationProtocol::read(simulator_);
  }
  // simulator_ is read again after a suspension, so this object has to outlive the task.
  const std::string output = co_await runSimulatorFrameworkBridge(simulator_, "orientation", "get", {});
  // The view borrows the bytes of output without copying; that holds because output lives in the
  // coroutine frame and the decoding finishes before the frame ends.
  co_return guestAnswer(ByteView(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
}

std::shared_ptr<DisplayCommands> SimulatorOrientationCommands::displays() const { return simulator_->displays(); }

SimulatorDeviceOrientation SimulatorOrientationCommands::guestAnswer(ByteView output) {
  // For {"orientation":3} the decoded integer 3 goes to motionState, which maps the number or
  // throws; it is not cast straight to the enum.
  return SimulatorDeviceOrientations::motionState(jsonDecoded<GuestOrientationAnswer>(output).orientation);
}

}  // namespace vn
