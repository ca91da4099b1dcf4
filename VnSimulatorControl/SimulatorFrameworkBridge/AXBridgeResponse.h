// Turning a guest's accessibility answer into the value its asker expected, or into the error of
// the accessibility road.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"

namespace vn {

struct AXBridgeResponse {
  // The payload type names of the answer's cases, in case order.
  static constexpr std::array<std::string_view, 8> payloadTypeNames{
      "BridgeAXTreeResponse",     "BridgeAXHitTestResponse", "BridgeAXWriteResponse",   "BridgeAXSettingResponse",
      "BridgeAXDisplayInventory", "BridgeAXSettingSnapshot", "BridgeAXQuiescenceEvent", "BridgeAXFailure",
  };

  // The guest's failure, or the payload when it is a T; any other payload fails with guestFailure
  // "<context>: the guest answered with <type> where <T> was expected".
  template <class T>
  static BridgeAXOutcome<T> outcome(const BridgeAXAnswer& answer, std::string_view context) {
    if (const auto* failure = std::get_if<BridgeAXFailure>(&answer.value)) {
      return BridgeAXOutcome<T>::failure(*failure);
    }
    if (const auto* payload = std::get_if<T>(&answer.value)) return BridgeAXOutcome<T>::success(*payload);
    throw mismatch(answer, expectedName<T>(), context);
  }

  // The payload of outcome(); a failure is thrown as failure(from:pid:frontmostMethod:).
  template <class T>
  static T decode(const BridgeAXAnswer& answer, std::string_view context, std::optional<std::int32_t> pid,
                  std::optional<BridgeAXFrontmostMethod> frontmostMethod) {
    auto result = outcome<T>(answer, context);
    if (const auto* failure = result.template get<1>()) throw AXBridgeResponse::failure(*failure, pid, frontmostMethod);
    return *result.template get<0>();
  }

  static AXBridgeError failure(const BridgeAXFailure& failure, std::optional<std::int32_t> pid,
                               std::optional<BridgeAXFrontmostMethod> frontmostMethod);

 private:
  template <class T>
  static constexpr std::string_view expectedName() {
    using Value = BridgeAXAnswer::Value;
    return payloadTypeNames[indexOf<T, Value>(std::make_index_sequence<std::variant_size_v<Value>>())];
  }
  template <class T, class V, std::size_t... I>
  static constexpr std::size_t indexOf(std::index_sequence<I...>) {
    std::size_t index = 0;
    (void)((std::is_same_v<T, std::variant_alternative_t<I, V>> ? (index = I, true) : false) || ...);
    return index;
  }
  static AXBridgeError mismatch(const BridgeAXAnswer& answer, std::string_view expected, std::string_view context);
};

// The state of one device setting as the guest reported it.
struct AXDeviceSettingResponse {
  bool enabled = false;

  // Fails with the guest's failure (no pid, no frontmost method) or a "device setting" mismatch.
  static AXDeviceSettingResponse fromAnswer(const BridgeAXAnswer& answer);
};

}  // namespace vn
