// The runtime's own reading of the DTUHID messages the library sends its HID features: an
// envelope {messageType, isBarrier, featureIdentifier, payload} whose payload has exactly the keys
// of its type. Every message is checked strictly, so a mistake of the library's encoder shows as
// a refusal with its reason instead of an event applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "standin/runtime/input/InputJournal.h"
#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

struct DigitizerPayload {
  JournalPoint pointOne;
  std::optional<JournalPoint> pointTwo;
  std::uint64_t eventType = 0;  // 0 start, 1 position, 2 end
  std::uint64_t edge = 0;       // 0 none ... 4 right
  std::uint64_t target = 0;
};

struct ButtonPayload {
  std::uint64_t usagePage = 0;
  std::uint64_t usageCode = 0;
  bool down = false;
};

struct KeyboardPayload {
  std::uint64_t usageCode = 0;
  bool down = false;
};

struct VendorPayload {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint32_t version = 0;
  std::vector<std::uint8_t> data;
};

// {"currentOrientation": {}}
struct OrientationRequestPayload {};

struct DTUHIDMessage {
  std::string messageType;
  bool isBarrier = false;
  std::variant<DigitizerPayload, ButtonPayload, KeyboardPayload, VendorPayload, OrientationRequestPayload> payload;
};

// The message, or why it was refused.
struct DTUHIDDecoding {
  std::optional<DTUHIDMessage> message;
  // The message type as sent when it could be read, else "?", for the journal.
  std::string messageType = "?";
  std::string reason;
};

// Reads a message sent to the feature with the identifier.
DTUHIDDecoding decodeDTUHIDMessage(const vnp::xpc::Dictionary& message, std::string_view featureIdentifier);

// The journal's names of the values.
const char* digitizerEventName(std::uint64_t eventType);
const char* buttonStateName(bool down);

}  // namespace vnsim::runtime
