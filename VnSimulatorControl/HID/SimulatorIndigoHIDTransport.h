// HID input as Indigo messages through SimulatorKit's legacy HID client: the mechanism of
// CoreSimulator before 1155.4, and the Apple TV trackpad beside DTUHID.
#pragma once

#include <memory>

#include "VnSimulatorControl/HID/SimulatorHIDPrimitives.h"

namespace vn {

class Simulator;

class SimulatorIndigoHIDTransport : public SimulatorHIDPrimitives {
 public:
  static constexpr const char* kLegacyClientClass = "SimulatorKit.SimDeviceLegacyHIDClient";

  // Loads SimulatorKit and makes the legacy client for the simulator's device; its errors are
  // thrown (the framework loader's, clientClassUnavailable, clientCreationFailed).
  static Task<std::shared_ptr<SimulatorIndigoHIDTransport>> create(std::shared_ptr<Simulator> simulator);

  virtual Task<void> sendTrackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) = 0;
  // Returns once SimulatorKit settled every message sent so far.
  virtual Task<void> acknowledged() = 0;
  // Drops the legacy client; later sends fail with clientDisposed.
  virtual void disconnect() = 0;
};

}  // namespace vn
