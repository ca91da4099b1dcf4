// Turns a simulator to a device orientation and reads the orientation back, from the guest's
// motion state where the simulator reports one, else from the device-control orientation service.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnSimulatorControl/Commands/SimulatorPoseConfirmation.h"
#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"

namespace vn {

class Simulator;
enum class SimulatorHIDDeviceOrientation : std::int32_t;
enum class SimulatorOrientationConvention;

class SimulatorOrientationCommands final : public PoseCommands<SimulatorDeviceOrientation> {
 public:
  static constexpr std::chrono::milliseconds kConfirmationInterval{100};

  explicit SimulatorOrientationCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // The orientation write alone: no wait for the displays. unknown, faceUp and faceDown fail
  // before anything is sent.
  Task<void> set(SimulatorDeviceOrientation orientation) override;
  // Writes, then reads back every 0.1 s until reached; the settled display configuration.
  Task<SimulatorDisplayConfiguration> set(SimulatorDeviceOrientation orientation,
                                          std::chrono::nanoseconds confirmingWithin);
  Task<void> set(SimulatorHIDDeviceOrientation orientation, SimulatorOrientationConvention convention);
  Task<SimulatorDeviceOrientation> current() override;

  std::shared_ptr<DisplayCommands> displays() const override;
  bool reached(const SimulatorDeviceOrientation& read, const SimulatorDeviceOrientation& target) const override {
    return read == target;
  }
  SimulatorPose pose(const SimulatorDeviceOrientation& value) const override {
    return SimulatorPose::orientation(value);
  }

  // The guest's `orientation get` output: a JSON object whose integer "orientation" is a motion
  // state number. Fails with the decoding error, or the unrecognized-orientation error.
  static SimulatorDeviceOrientation guestAnswer(ByteView output);

 private:
  std::shared_ptr<Simulator> simulator_;
};

// The orientation commands of the simulator; a new value on each call.
std::shared_ptr<SimulatorOrientationCommands> orientation(std::shared_ptr<Simulator> simulator);

}  // namespace vn
