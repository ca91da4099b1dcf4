/*
 * Maps what the guest answered onto the errors its callers handle. A failure the guest reports is
 * sorted by its kind, with the asker's pid and frontmost method filling in what the guest left
 * out, and whatever has no error of its own becomes a GuestFailure with text. An answer of the
 * wrong type also becomes a GuestFailure, and the device setting is read through the same
 * decoding.
 */
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"

namespace vn {

AXBridgeError AXBridgeResponse::mismatch(const BridgeAXAnswer& answer, std::string_view expected,
                                         std::string_view context) {
  // The answer's case index picks the name, so payloadTypeNames must keep the order of the
  // variant's cases.
  return AXBridgeError(AXBridgeError::GuestFailure{std::string(context) + ": the guest answered with " +
                                                   std::string(payloadTypeNames[answer.index()]) + " where " +
                                                   std::string(expected) + " was expected"});
}

AXBridgeError AXBridgeResponse::failure(const BridgeAXFailure& failure, std::optional<std::int32_t> pid,
                                        std::optional<BridgeAXFrontmostMethod> frontmostMethod) {
  using Kind = BridgeAXWire::ErrorKind;
  const std::string message = failure.message.value_or("the guest reported a failure with no message");
  // For pid 42 and the message "no tree" this is "pid 42: no tree". It uses the asker's pid, while
  // applicationPid below prefers the one the guest reported.
  const std::string prefixed = pid ? "pid " + std::to_string(*pid) + ": " + message : message;
  const auto applicationPid = failure.pid ? failure.pid : pid;
  if (!failure.kind) return AXBridgeError(AXBridgeError::GuestFailure{prefixed});
  switch (*failure.kind) {
    case Kind::applicationUnavailable:
      return AXBridgeError(AXBridgeError::ApplicationUnavailable{applicationPid});
    case Kind::applicationNotResponding:
      return AXBridgeError(AXBridgeError::ApplicationNotResponding{applicationPid});
    case Kind::frontmostUnresolved:
      // FrontmostUnresolved must name a method, so without one from the asker the failure stays a
      // general one.
      if (frontmostMethod) return AXBridgeError(AXBridgeError::FrontmostUnresolved{*frontmostMethod, message});
      return AXBridgeError(AXBridgeError::GuestFailure{message});
    case Kind::readerUnavailable:
      return AXBridgeError(AXBridgeError::ReaderUnavailable{message});
    case Kind::assertionFailed:
      return AXBridgeError(AXBridgeError::AssertionFailed{message});
    // These kinds have no error of their own and share the ending of a failure without a kind.
    case Kind::badRequest:
    case Kind::runtimeFailed:
    case Kind::capabilityUnavailable:
      break;
  }
  return AXBridgeError(AXBridgeError::GuestFailure{prefixed});
}

AXDeviceSettingResponse AXDeviceSettingResponse::fromAnswer(const BridgeAXAnswer& answer) {
  // A setting belongs to the device, so there is no pid or frontmost method to pass on.
  auto setting =
      AXBridgeResponse::decode<BridgeAXSettingResponse>(answer, "device setting", std::nullopt, std::nullopt);
  return {setting.enabled};
}

}  // namespace vn
