#include "VnSimulatorVideo/Overlay/OverlayShape.h"

#include <utility>

namespace vn {

double OverlayEffect::durationMs() const {
  if (const auto* translation = get<2>()) return translation->durationMs;
  return index() == 0 ? get<0>()->durationMs : get<1>()->durationMs;
}

const std::optional<OverlayEffect>& OverlayShape::effect() const {
  static const std::optional<OverlayEffect> none;
  if (const auto* circle = get<0>()) return circle->effect;
  if (const auto* rectangle = get<1>()) return rectangle->effect;
  return none;
}

OverlayColor OverlayColor::fromRGBA(const std::vector<double>& rgba) {
  auto component = [&](std::size_t i, double missing) { return i < rgba.size() ? rgba[i] : missing; };
  return {component(0, 0) / 255, component(1, 0) / 255, component(2, 0) / 255, component(3, 1)};
}

namespace {

// The first of the keys present in the object, or keys.size().
std::size_t firstKeyPresent(const BridgeJSON::object_t& object, const std::array<std::string_view, 3>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (object.find(keys[i]) != object.end()) return i;
  }
  return keys.size();
}

template <class Variant>
void encodeOneKey(BridgeJSON& out, const Variant& variant, const BridgeCodingPath& path) {
  const std::string_view key = Variant::keys[variant.index()];
  out = BridgeJSON::object();
  std::visit([&](const auto& payload) { bridgeEncodeValue(out[std::string(key)], payload, path.child(key)); },
             variant.value);
}

template <class Variant, std::size_t I>
void decodeCase(const BridgeJSON::object_t& object, const BridgeCodingPath& path, Variant& out) {
  constexpr std::string_view key = Variant::keys[I];
  std::variant_alternative_t<I, typename Variant::Value> payload{};
  bridgeDecodeValue(object.find(key)->second, path.child(key), payload);
  out.value.template emplace<I>(std::move(payload));
}

}  // namespace

void BridgeCoding<OverlayShape>::encode(BridgeJSON& out, const OverlayShape& shape, const BridgeCodingPath& path) {
  encodeOneKey(out, shape, path);
}

void BridgeCoding<OverlayShape>::decode(const BridgeJSON& json, const BridgeCodingPath& path, OverlayShape& out) {
  const auto& object = bridgeRequireObject(json, path);
  switch (firstKeyPresent(object, OverlayShape::keys)) {
    case 0:
      return decodeCase<OverlayShape, 0>(object, path, out);
    case 1:
      return decodeCase<OverlayShape, 1>(object, path, out);
    case 2:
      return decodeCase<OverlayShape, 2>(object, path, out);
    default:
      bridgeDecodingFailure(BridgeDecodingError::DataCorrupted{}, path, "Unknown shape type");
  }
}

void BridgeCoding<OverlayEffect>::encode(BridgeJSON& out, const OverlayEffect& effect, const BridgeCodingPath& path) {
  encodeOneKey(out, effect, path);
}

void BridgeCoding<OverlayEffect>::decode(const BridgeJSON& json, const BridgeCodingPath& path, OverlayEffect& out) {
  const auto& object = bridgeRequireObject(json, path);
  switch (firstKeyPresent(object, OverlayEffect::keys)) {
    case 0:
      return decodeCase<OverlayEffect, 0>(object, path, out);
    case 1:
      return decodeCase<OverlayEffect, 1>(object, path, out);
    case 2:
      return decodeCase<OverlayEffect, 2>(object, path, out);
    default:
      bridgeDecodingFailure(BridgeDecodingError::DataCorrupted{}, path, "Unknown effect type");
  }
}

}  // namespace vn
