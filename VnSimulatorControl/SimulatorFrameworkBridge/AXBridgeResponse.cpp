#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"

namespace vn {

AXBridgeError AXBridgeResponse::mismatch(const BridgeAXAnswer& answer, std::string_view expected,
                                         std::string_view context) {
  return AXBridgeError::guestFailure(std::string(context) + ": the guest answered with " +
                                     std::string(payloadTypeNames[answer.index()]) + " where " + std::string(expected) +
                                     " was expected");
}

AXBridgeError AXBridgeResponse::failure(const BridgeAXFailure& failure, std::optional<std::int32_t> pid,
                                        std::optional<BridgeAXFrontmostMethod> frontmostMethod) {
  using Kind = BridgeAXWire::ErrorKind;
  const std::string message = failure.message.value_or("the guest reported a failure with no message");
  const std::string prefixed = pid ? "pid " + std::to_string(*pid) + ": " + message : message;
  const auto applicationPid = failure.pid ? failure.pid : pid;
  if (!failure.kind) return AXBridgeError::guestFailure(prefixed);
  switch (*failure.kind) {
    case Kind::applicationUnavailable:
      return AXBridgeError::applicationUnavailable(applicationPid);
    case Kind::applicationNotResponding:
      return AXBridgeError::applicationNotResponding(applicationPid);
    case Kind::frontmostUnresolved:
      if (frontmostMethod) return AXBridgeError::frontmostUnresolved(*frontmostMethod, message);
      return AXBridgeError::guestFailure(message);
    case Kind::readerUnavailable:
      return AXBridgeError::readerUnavailable(message);
    case Kind::assertionFailed:
      return AXBridgeError::assertionFailed(message);
    case Kind::badRequest:
    case Kind::runtimeFailed:
    case Kind::capabilityUnavailable:
      break;
  }
  return AXBridgeError::guestFailure(prefixed);
}

AXDeviceSettingResponse AXDeviceSettingResponse::fromAnswer(const BridgeAXAnswer& answer) {
  auto setting =
      AXBridgeResponse::decode<BridgeAXSettingResponse>(answer, "device setting", std::nullopt, std::nullopt);
  return {setting.enabled};
}

}  // namespace vn
