#include "VnSimulatorControl/HID/SimulatorPurpleHID.h"

#include "vnbase/bytes/ByteWriter.h"

namespace vn {

namespace {

// The Mach header and the event; the port is left 0 for the sender to fill in.
vnbase::ByteWriter eventMessage(std::uint32_t event) {
  vnbase::ByteWriter message(SimulatorPurpleHID::kMessageBytes);
  message.littleEndian32(19);  // remote right copy-send, no local right
  message.littleEndian32(SimulatorPurpleHID::kSendSize);
  message.littleEndian32(0);  // remote port
  message.littleEndian32(0);  // local port
  message.littleEndian32(0);  // voucher
  message.littleEndian32(123);
  message.littleEndian32(event);
  message.fill(SimulatorPurpleHID::kPayloadOffset - message.size());
  return message;
}

SimulatorPurpleHID::Message finished(vnbase::ByteWriter message) {
  message.fill(SimulatorPurpleHID::kMessageBytes - message.size());
  return message.take();
}

}  // namespace

SimulatorPurpleHID::Message SimulatorPurpleHID::orientationMessage(SimulatorHIDDeviceOrientation orientation) const {
  vnbase::ByteWriter message = eventMessage(kOrientationEvent);
  message.littleEndian32(4);
  message.littleEndian32(static_cast<std::uint32_t>(SimulatorHIDDeviceOrientations::rawValue(orientation)));
  return finished(std::move(message));
}

SimulatorPurpleHID::Message SimulatorPurpleHID::lockDeviceMessage() const {
  return finished(eventMessage(kLockDeviceEvent));
}

SimulatorPurpleHID::Message SimulatorPurpleHID::addressedTo(Message message, std::uint32_t port) {
  vnbase::ByteWriter addressed(std::move(message));
  addressed.patchLittleEndian32(kPortOffset, port);
  return addressed.take();
}

}  // namespace vn
