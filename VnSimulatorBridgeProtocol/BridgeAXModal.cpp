/*
 * Converts a modal to and from its dictionary form, with payload() writing the keys that
 * fromPayload() reads.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXModal.h"

namespace vn {

VN_JSON_CODER(BridgeAXModal);

std::optional<BridgeAXModal> BridgeAXModal::fromPayload(const vnp::cf::Dict& payload) {
  // Gives null both for a missing key and for a value that is not a text, so the checks below
  // treat the two alike.
  auto text = [&](const char* key) -> const std::string* {
    auto found = payload.find(key);
    return found == payload.end() ? nullptr : found->second.get<std::string>();
  };
  const std::string* kindText = text("kind");
  if (kindText == nullptr) return std::nullopt;
  auto kind = fromRawValue<Kind>(*kindText);
  if (!kind) return std::nullopt;
  const std::string* elementType = text("elementType");
  if (elementType == nullptr) return std::nullopt;
  BridgeAXModal modal{*kind, *elementType, std::nullopt};
  if (const std::string* label = text("label")) modal.label = *label;
  return modal;
}

std::map<std::string, std::string> BridgeAXModal::payload() const {
  std::map<std::string, std::string> out{{"kind", std::string(rawValue(kind))}, {"elementType", elementType}};
  // An empty label is still written; only an absent one is left out.
  if (label) out.emplace("label", *label);
  return out;
}

}  // namespace vn
