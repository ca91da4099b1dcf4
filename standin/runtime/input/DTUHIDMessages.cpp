/*
 * Decodes a HID message from an XPC dictionary strictly: a missing key, an extra key, a wrong type
 * or a value out of range refuses the whole message. The decoder checks the envelope first, then
 * picks the payload's decoder by message type. The helpers report a problem by throwing a Refusal
 * whose text names the field, and the decoder catches it and hands the text back as the reason. A
 * result thus carries either a complete message or a reason.
 */
#include "standin/runtime/input/DTUHIDMessages.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace vnsim::runtime {

namespace {

using vnp::xpc::Dictionary;

// Thrown inside the decoder only; decodeDTUHIDMessage turns it into a reason.
struct Refusal {
  std::string reason;
};

// Checks both ways: first that each key present is expected, then that each expected key is
// present. An unexpected key is therefore reported ahead of a missing one. Types are left to the
// value readers, and `where` begins the reason.
void requireExactKeys(const Dictionary& dictionary, std::initializer_list<std::string_view> keys,
                      const std::string& where) {
  for (const auto& [key, value] : dictionary.entries()) {
    bool known = false;
    for (auto expected : keys) known = known || key == expected;
    if (!known) throw Refusal{where + " has an unexpected key \"" + key + "\""};
  }
  for (auto expected : keys) {
    if (!dictionary.contains(expected)) throw Refusal{where + " lacks the key \"" + std::string(expected) + "\""};
  }
}

// Serves the wording of refusals only; "nothing" covers a key without a value.
std::string typeOf(const Dictionary& dictionary, std::string_view key) {
  auto value = dictionary.value(key);
  return value ? value->typeName() : "nothing";
}

// Accepts the uint64 type alone, so a number sent as another XPC type is refused and not
// converted. `maximum` is inclusive and by default lets the full range through.
std::uint64_t unsignedValue(const Dictionary& dictionary, std::string_view key, const std::string& where,
                            std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max()) {
  auto value = vnp::xpc::as<vnp::xpc::UInt64>(dictionary.value(key));
  if (!value) throw Refusal{where + "." + std::string(key) + " is a " + typeOf(dictionary, key) + ", not a uint64"};
  if (value->value() > maximum) {
    throw Refusal{where + "." + std::string(key) + " is " + std::to_string(value->value()) + ", above " +
                  std::to_string(maximum)};
  }
  return value->value();
}

// The reference points at a value of the enclosing dictionary and not at a copy made here, so use
// it only while the message is alive.
const Dictionary& dictionaryValue(const Dictionary& dictionary, std::string_view key, const std::string& where) {
  auto value = vnp::xpc::as<Dictionary>(dictionary.value(key));
  if (!value) throw Refusal{where + "." + std::string(key) + " is a " + typeOf(dictionary, key) + ", not a dictionary"};
  return *value;
}

// Infinities and NaN are refused here, so code that takes the coordinates needn't deal with them.
// Their range isn't limited: negative values pass.
double finiteDouble(const Dictionary& dictionary, std::string_view key, const std::string& where) {
  auto value = vnp::xpc::as<vnp::xpc::Double>(dictionary.value(key));
  if (!value) throw Refusal{where + "." + std::string(key) + " is a " + typeOf(dictionary, key) + ", not a double"};
  if (!std::isfinite(value->value())) throw Refusal{where + "." + std::string(key) + " is not finite"};
  return value->value();
}

// 1 reads as true and 2 as false; 0 is refused, so a zeroed field can't pass for a release.
bool stateValue(const Dictionary& payload) {
  const std::uint64_t state = unsignedValue(payload, "state", "payload");
  if (state != 1 && state != 2) throw Refusal{"payload.state is " + std::to_string(state) + ", neither 1 nor 2"};
  return state == 1;
}

// `where` carries the path into the nested dictionary, so a bad coordinate is reported as, say,
// "payload.pointOne.x is not finite".
JournalPoint pointValue(const Dictionary& payload, std::string_view key) {
  const std::string where = "payload." + std::string(key);
  const Dictionary& point = dictionaryValue(payload, key, "payload");
  requireExactKeys(point, {"x", "y"}, where);
  return {finiteDouble(point, "x", where), finiteDouble(point, "y", where)};
}

DigitizerPayload digitizer(const Dictionary& payload) {
  DigitizerPayload result;
  // The second point is optional, and its presence decides which exact set of keys applies.
  // Without this choice a one-finger message would be refused for lacking pointTwo.
  if (payload.contains("pointTwo")) {
    requireExactKeys(payload, {"pointOne", "pointTwo", "eventType", "edge", "target"}, "payload");
    result.pointTwo = pointValue(payload, "pointTwo");
  } else {
    requireExactKeys(payload, {"pointOne", "eventType", "edge", "target"}, "payload");
  }
  result.pointOne = pointValue(payload, "pointOne");
  // Bounded to 0, 1 and 2, the three values digitizerEventName tells apart.
  result.eventType = unsignedValue(payload, "eventType", "payload", 2);
  result.edge = unsignedValue(payload, "edge", "payload", 4);
  // Any uint64 is taken, unlike the event type and the edge.
  result.target = unsignedValue(payload, "target", "payload");
  return result;
}

ButtonPayload button(const Dictionary& payload) {
  requireExactKeys(payload, {"usagePage", "usageCode", "state"}, "payload");
  // Values in braces are evaluated from left to right, so when several fields are bad the reason
  // names the first in this order.
  return {unsignedValue(payload, "usagePage", "payload"), unsignedValue(payload, "usageCode", "payload"),
          stateValue(payload)};
}

KeyboardPayload keyboard(const Dictionary& payload) {
  requireExactKeys(payload, {"usageCode", "state"}, "payload");
  return {unsignedValue(payload, "usageCode", "payload"), stateValue(payload)};
}

VendorPayload vendor(const Dictionary& payload) {
  requireExactKeys(payload, {"usagePage", "usage", "version", "data"}, "payload");
  VendorPayload result;
  // The limit is checked before the cast, so a usage page of 65536 is refused instead of being cut
  // to 0. The same holds for the two fields below.
  result.usagePage = static_cast<std::uint16_t>(unsignedValue(payload, "usagePage", "payload", 0xFFFF));
  result.usage = static_cast<std::uint16_t>(unsignedValue(payload, "usage", "payload", 0xFFFF));
  result.version = static_cast<std::uint32_t>(unsignedValue(payload, "version", "payload", 0xFFFFFFFF));
  auto data = vnp::xpc::as<vnp::xpc::Data>(payload.value("data"));
  if (!data) throw Refusal{"payload.data is a " + typeOf(payload, "data") + ", not data"};
  result.data = data->bytes();
  return result;
}

OrientationRequestPayload orientationRequest(const Dictionary& payload) {
  requireExactKeys(payload, {"currentOrientation"}, "payload");
  const Dictionary& request = dictionaryValue(payload, "currentOrientation", "payload");
  // The key must hold a dictionary, but an empty one: the request carries no data, and any content
  // counts as malformed.
  if (request.count() != 0) throw Refusal{"payload.currentOrientation is not empty"};
  return {};
}

}  // namespace

// Bad input comes back as a reason and not as an exception, but only Refusal is caught; anything
// else thrown in here reaches the caller.
DTUHIDDecoding decodeDTUHIDMessage(const Dictionary& message, std::string_view featureIdentifier) {
  DTUHIDDecoding decoding;
  // Copied ahead of the checks, so that a refused message can still be reported with its type. It
  // stays at its default when there is no string to read.
  if (auto type = message.getString("messageType")) decoding.messageType = *type;
  try {
    requireExactKeys(message, {"messageType", "isBarrier", "featureIdentifier", "payload"}, "the message");
    // The key is known to be present by now, so a failed read means a wrong type, and the reason
    // can name the type that was found.
    if (!message.getString("messageType"))
      throw Refusal{"messageType is a " + typeOf(message, "messageType") + ", not a string"};
    auto isBarrier = message.getBool("isBarrier");
    if (!isBarrier) throw Refusal{"isBarrier is a " + typeOf(message, "isBarrier") + ", not a bool"};
    auto feature = message.getString("featureIdentifier");
    if (!feature) throw Refusal{"featureIdentifier is a " + typeOf(message, "featureIdentifier") + ", not a string"};
    // The match is exact, and it comes before the payload is looked at, so a message for another
    // feature is refused for that whatever its payload holds.
    if (*feature != featureIdentifier) {
      throw Refusal{"featureIdentifier is \"" + *feature + "\", not \"" + std::string(featureIdentifier) + "\""};
    }
    const Dictionary& payload = dictionaryValue(message, "payload", "the message");
    DTUHIDMessage decoded;
    decoded.messageType = decoding.messageType;
    decoded.isBarrier = *isBarrier;
    if (decoded.messageType == "IndigoDigitizerEvent") {
      decoded.payload = digitizer(payload);
    } else if (decoded.messageType == "IndigoButtonEvent") {
      decoded.payload = button(payload);
    } else if (decoded.messageType == "IndigoKeyboardButtonEvent") {
      decoded.payload = keyboard(payload);
    } else if (decoded.messageType == "IndigoVendorDefinedEvent") {
      decoded.payload = vendor(payload);
    } else if (decoded.messageType == "OrientationRequest") {
      decoded.payload = orientationRequest(payload);
    } else {
      throw Refusal{"unknown messageType \"" + decoded.messageType + "\""};
    }
    // Reached only when every check has passed, so a half-filled message never gets into the
    // result.
    decoding.message = std::move(decoded);
  } catch (const Refusal& refusal) {
    decoding.reason = refusal.reason;
  }
  return decoding;
}

// Everything from 2 up reads as "end"; the decoder lets nothing above 2 through.
const char* digitizerEventName(std::uint64_t eventType) {
  switch (eventType) {
    case 0:
      return "start";
    case 1:
      return "position";
    default:
      return "end";
  }
}

const char* buttonStateName(bool down) { return down ? "down" : "up"; }

}  // namespace vnsim::runtime
