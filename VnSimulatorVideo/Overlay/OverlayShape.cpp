/*
 * Converts overlay shapes and their effects to and from JSON objects, and turns colour lists into
 * unit-range components. Encoding writes the active alternative under its own key; decoding picks
 * a key by priority, then decodes its value into the matching alternative. A name's position in a
 * type's keys array must therefore equal the index of its alternative in the variant.
 */
#include "VnSimulatorVideo/Overlay/OverlayShape.h"

#include <utility>

namespace vn {

double OverlayEffect::durationMs() const {
  // get yields null for an alternative that is not active, so the index is tested before a fade's
  // pointer is followed.
  if (const auto* translation = get<2>()) return translation->durationMs;
  return index() == 0 ? get<0>()->durationMs : get<1>()->durationMs;
}

const std::optional<OverlayEffect>& OverlayShape::effect() const {
  // Gives labels a result that outlives the call. For other shapes the reference points into the
  // shape, so it must not be kept longer than the shape.
  static const std::optional<OverlayEffect> none;
  if (const auto* circle = get<0>()) return circle->effect;
  if (const auto* rectangle = get<1>()) return rectangle->effect;
  return none;
}

OverlayColor OverlayColor::fromRGBA(const std::vector<double>& rgba) {
  // Nothing is clamped: [510, 0, 0] gives a red of 2 with alpha 1, and an empty list gives opaque
  // black.
  auto component = [&](std::size_t i, double missing) { return i < rgba.size() ? rgba[i] : missing; };
  return {component(0, 0) / 255, component(1, 0) / 255, component(2, 0) / 255, component(3, 1)};
}

namespace {

// The first of the keys present in the object, or keys.size().
std::size_t firstKeyPresent(const JSONValue::object_t& object, const std::array<std::string_view, 3>& keys) {
  // The order of keys decides, not the order in the object: a shape holding both label and circle
  // gives 0.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (object.find(keys[i]) != object.end()) return i;
  }
  return keys.size();
}

template <class Variant>
void encodeOneKey(JSONValue& out, const Variant& variant, const JSONCodingPath& path) {
  const std::string_view key = Variant::keys[variant.index()];
  out = JSONValue::object();
  std::visit([&](const auto& payload) { jsonEncodeValue(out[std::string(key)], payload, path.child(key)); },
             variant.value);
}

template <class Variant, std::size_t I>
void decodeCase(const JSONValue::object_t& object, const JSONCodingPath& path, Variant& out) {
  constexpr std::string_view key = Variant::keys[I];
  std::variant_alternative_t<I, typename Variant::Value> payload{};
  // The key must already have been found, since the result of find is used unchecked. Decoding
  // into a local leaves out as it was when the payload throws.
  jsonDecodeValue(object.find(key)->second, path.child(key), payload);
  out.value.template emplace<I>(std::move(payload));
}

}  // namespace

void JSONCoding<OverlayShape>::encode(JSONValue& out, const OverlayShape& shape, const JSONCodingPath& path) {
  encodeOneKey(out, shape, path);
}

void JSONCoding<OverlayShape>::decode(const JSONValue& json, const JSONCodingPath& path, OverlayShape& out) {
  const auto& object = jsonRequireObject(json, path);
  switch (firstKeyPresent(object, OverlayShape::keys)) {
    case 0:
      return decodeCase<OverlayShape, 0>(object, path, out);
    case 1:
      return decodeCase<OverlayShape, 1>(object, path, out);
    case 2:
      return decodeCase<OverlayShape, 2>(object, path, out);
    default:
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(path, "Unknown shape type");
  }
}

void JSONCoding<OverlayEffect>::encode(JSONValue& out, const OverlayEffect& effect, const JSONCodingPath& path) {
  encodeOneKey(out, effect, path);
}

void JSONCoding<OverlayEffect>::decode(const JSONValue& json, const JSONCodingPath& path, OverlayEffect& out) {
  const auto& object = jsonRequireObject(json, path);
  switch (firstKeyPresent(object, OverlayEffect::keys)) {
    case 0:
      return decodeCase<OverlayEffect, 0>(object, path, out);
    case 1:
      return decodeCase<OverlayEffect, 1>(object, path, out);
    case 2:
      return decodeCase<OverlayEffect, 2>(object, path, out);
    default:
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(path, "Unknown effect type");
  }
}

}  // namespace vn
