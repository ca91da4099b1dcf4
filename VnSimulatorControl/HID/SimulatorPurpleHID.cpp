#include "VnSimulatorControl/HID/SimulatorPurpleHID.h"

namespace vn {

namespace {

SimulatorPurpleHID::Message eventMessage(std::uint32_t event) {
  SimulatorPurpleHID::Message message{};
  SimulatorPurpleHID::writeUInt32(19, message, 0);  // remote right copy-send, no local right
  SimulatorPurpleHID::writeUInt32(SimulatorPurpleHID::kSendSize, message, 4);
  SimulatorPurpleHID::writeUInt32(0, message, 8);
  SimulatorPurpleHID::writeUInt32(0, message, 12);
  SimulatorPurpleHID::writeUInt32(123, message, 20);
  SimulatorPurpleHID::writeUInt32(event, message, 24);
  return message;
}

}  // namespace

void SimulatorPurpleHID::writeUInt32(std::uint32_t value, Message& message, std::size_t index) {
  for (std::size_t byte = 0; byte < 4; ++byte)
    message.at(index + byte) = static_cast<std::uint8_t>(value >> (8 * byte));
}

SimulatorPurpleHID::Message SimulatorPurpleHID::orientationMessage(SimulatorHIDDeviceOrientation orientation) const {
  Message message = eventMessage(kOrientationEvent);
  writeUInt32(4, message, 72);
  writeUInt32(static_cast<std::uint32_t>(SimulatorHIDDeviceOrientations::rawValue(orientation)), message, 76);
  return message;
}

SimulatorPurpleHID::Message SimulatorPurpleHID::lockDeviceMessage() const { return eventMessage(kLockDeviceEvent); }

}  // namespace vn
