// Touches, two-finger touches, buttons, keys and remote buttons over the simulator's DTUHID
// digitizer service: one DTUHID message per event, each awaited until the channel wrote it.
#pragma once

#include <memory>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Management/ProductFamily.h"
#include "VnSimulatorControl/HID/SimulatorDTUHIDConnection.h"
#include "VnSimulatorControl/HID/SimulatorHIDPrimitives.h"

namespace vn {

class Simulator;

// Turns down/up directions into the digitizer's start, position and end.
struct DigitizerContactTracker {
  bool active = false;

  DigitizerEventType advance(SimulatorHIDDirection direction) {
    if (direction == SimulatorHIDDirection::up) {
      active = false;
      return DigitizerEventType::end;
    }
    const bool moving = active;
    active = true;
    return moving ? DigitizerEventType::position : DigitizerEventType::start;
  }
};

class SimulatorDigitizerHIDTransport final : public SimulatorHIDPrimitives,
                                             public Actor,
                                             public std::enable_shared_from_this<SimulatorDigitizerHIDTransport> {
 public:
  static constexpr const char* kServiceName = "com.apple.coredevice.feature.remote.hid.digitizer";

  // Opens the DTUHID connection (its attempts and probe) and reads the main screen and family. A
  // device without a device type is refused.
  static Task<std::shared_ptr<SimulatorDigitizerHIDTransport>> connect(std::shared_ptr<Simulator> simulator);
  static std::shared_ptr<SimulatorDigitizerHIDTransport> create(std::shared_ptr<SimulatorDTUHIDConnection> connection,
                                                                vnp::cg::CGSize mainScreenSize, float mainScreenScale,
                                                                ProductFamily productFamily);

  const std::shared_ptr<SimulatorDTUHIDConnection>& connection() const { return connection_; }

  Task<void> sendTouch(SimulatorHIDDirection direction, double x, double y, SimulatorHIDEdge edge,
                       std::optional<RoutedDisplay<DigitizerRoute>> display) override;
  Task<void> sendTwoFingerTouch(SimulatorHIDDirection direction, vnp::cg::CGPoint finger1, vnp::cg::CGPoint finger2,
                                std::optional<RoutedDisplay<DigitizerRoute>> display) override;
  Task<void> sendButton(SimulatorHIDDirection direction, SimulatorHIDButton button) override;
  Task<void> sendKeyboard(SimulatorHIDDirection direction, std::uint32_t keyCode) override;
  Task<void> sendRemoteButton(SimulatorHIDDirection direction, SimulatorHIDRemoteButton button) override;
  Task<void> flush() { return connection_->flush(); }
  // Cancels the channel; later writes fail as invalidated.
  void disconnect() { connection_->channel()->cancel(); }

  struct Token;
  SimulatorDigitizerHIDTransport(const Token&, std::shared_ptr<SimulatorDTUHIDConnection> connection,
                                 vnp::cg::CGSize mainScreenSize, float mainScreenScale, ProductFamily productFamily);

 private:
  using Self = std::shared_ptr<SimulatorDigitizerHIDTransport>;
  static Task<void> touchOn(Self self, SimulatorHIDDirection direction, double x, double y, SimulatorHIDEdge edge,
                            std::optional<RoutedDisplay<DigitizerRoute>> display);
  static Task<void> twoFingerOn(Self self, SimulatorHIDDirection direction, vnp::cg::CGPoint finger1,
                                vnp::cg::CGPoint finger2, std::optional<RoutedDisplay<DigitizerRoute>> display);
  // Writes the message and awaits its write.
  template <class Payload>
  static Task<void> writeOn(Self self, std::string messageType, Payload payload);

  const std::shared_ptr<SimulatorDTUHIDConnection> connection_;
  const vnp::cg::CGSize mainScreenSize_;
  const float mainScreenScale_;
  const ProductFamily productFamily_;
  DigitizerContactTracker contact_;
  DigitizerContactTracker twoFingerContact_;
};

}  // namespace vn
