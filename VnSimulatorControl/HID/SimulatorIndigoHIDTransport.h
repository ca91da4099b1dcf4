// HID input as Indigo messages through SimulatorKit's legacy HID client: the mechanism of
// CoreSimulator before 1155.4, and the Apple TV trackpad beside DTUHID. From 1155.4 on it refuses
// touches, buttons and keys as suppressed legacy input and still sends the trackpad.
#pragma once

#include <memory>

#include "VnControlCore/Management/ProductFamily.h"
#include "VnSimulatorControl/HID/SimulatorHIDPrimitives.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHID.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHIDClient.h"

namespace vn {

class Simulator;

// Holds no state of its own: the client keeps its own on its queue.
class SimulatorIndigoHIDTransport final : public SimulatorHIDPrimitives {
 public:
  static constexpr const char* kLegacyClientClass = "SimulatorKit.SimDeviceLegacyHIDClient";

  // The legacy client for the simulator's device, the builders, the main screen and whether the
  // installed CoreSimulator suppresses legacy input. A device without a device type is refused.
  static Task<std::shared_ptr<SimulatorIndigoHIDTransport>> create(std::shared_ptr<Simulator> simulator);
  static std::shared_ptr<SimulatorIndigoHIDTransport> make(std::shared_ptr<SimulatorIndigoHIDClient> client,
                                                           SimulatorIndigoHID indigo, vnp::cg::CGSize mainScreenSize,
                                                           float mainScreenScale, bool legacyInputSuppressed,
                                                           ProductFamily productFamily);

  Task<void> sendTouch(SimulatorHIDDirection direction, double x, double y, SimulatorHIDEdge edge,
                       std::optional<RoutedDisplay<DigitizerRoute>> display) override;
  Task<void> sendTwoFingerTouch(SimulatorHIDDirection direction, vnp::cg::CGPoint finger1, vnp::cg::CGPoint finger2,
                                std::optional<RoutedDisplay<DigitizerRoute>> display) override;
  Task<void> sendButton(SimulatorHIDDirection direction, SimulatorHIDButton button) override;
  Task<void> sendKeyboard(SimulatorHIDDirection direction, std::uint32_t keyCode) override;
  Task<void> sendRemoteButton(SimulatorHIDDirection direction, SimulatorHIDRemoteButton button) override;
  Task<void> sendTrackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase);
  // Returns once SimulatorKit settled every message sent so far.
  Task<void> acknowledged() { return client_->acknowledged(); }
  // Drops the legacy client; later sends fail with clientDisposed.
  void disconnect() { client_->dispose(); }

  struct Token;
  SimulatorIndigoHIDTransport(const Token&, std::shared_ptr<SimulatorIndigoHIDClient> client, SimulatorIndigoHID indigo,
                              vnp::cg::CGSize mainScreenSize, float mainScreenScale, bool legacyInputSuppressed,
                              ProductFamily productFamily);

 private:
  // The checks a touch passes first: Apple TV, suppression, explicit display routing.
  void checkTouch(const std::optional<RoutedDisplay<DigitizerRoute>>& display) const;
  vnp::cg::CGPoint normalised(vnp::cg::CGPoint point,
                              const std::optional<RoutedDisplay<DigitizerRoute>>& display) const;

  const std::shared_ptr<SimulatorIndigoHIDClient> client_;
  const SimulatorIndigoHID indigo_;
  const vnp::cg::CGSize mainScreenSize_;
  const float mainScreenScale_;
  const bool legacyInputSuppressed_;
  const ProductFamily productFamily_;
};

}  // namespace vn
