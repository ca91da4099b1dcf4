// The messages of the simulator's Purple workspace port: a device orientation change and a
// lock-device request, each 112 bytes of which the first 108 are sent.
#pragma once

#include <cstdint>
#include <vector>

#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"

namespace vn {

class SimulatorPurpleHID {
 public:
  static constexpr std::size_t kMessageBytes = 112;
  // msgh_size: what is sent of the message.
  static constexpr std::uint32_t kSendSize = 108;
  static constexpr std::uint32_t kOrientationEvent = 0x20032;
  static constexpr std::uint32_t kLockDeviceEvent = 0x203F6;
  static constexpr std::size_t kPortOffset = 8;
  static constexpr std::size_t kPayloadOffset = 72;

  // kMessageBytes long.
  using Message = std::vector<std::uint8_t>;

  // Mach header (bits 19, size 108, id 123; the port left 0), event 0x20032, payload length 4 at
  // 72 and the orientation's raw value at 76.
  Message orientationMessage(SimulatorHIDDeviceOrientation orientation) const;
  // The same header and event 0x203F6 with no payload.
  Message lockDeviceMessage() const;
  // The message with its remote port set, as the sender looked it up.
  static Message addressedTo(Message message, std::uint32_t port);
};

}  // namespace vn
