/*
 * Codes attribute scalars as bare JSON values and drops non-finite numbers from rectangles and
 * points when they are built. No tag records a scalar's alternative, so decoding infers it from
 * the type of the JSON value.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXNode.h"

#include <cmath>
#include <limits>

namespace vn {

VN_JSON_CODER(BridgeAXNode);

namespace {

std::optional<double> finiteOrAbsent(std::optional<double> value) {
  // NaN and both infinities become absent, as JSON has no number for them.
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

void JSONCoding<BridgeAXScalar>::encode(JSONValue& out, const BridgeAXScalar& value, const JSONCodingPath& path) {
  std::visit([&](const auto& payload) { jsonEncodeValue(out, payload, path); }, value.value());
}

void JSONCoding<BridgeAXScalar>::decode(const JSONValue& json, const JSONCodingPath& path, BridgeAXScalar& out) {
  if (json.is_string()) {
    out = BridgeAXScalar::string(json.get<std::string>());
  } else if (json.is_boolean()) {
    out = BridgeAXScalar::boolean(json.get<bool>());
  } else if (json.is_number_unsigned()
                 ? json.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 : json.is_number_integer()) {
    // Taken by negative integers and by unsigned ones up to 9223372036854775807. One more,
    // 9223372036854775808, would not fit in a signed 64-bit integer and goes to the floating-point
    // branch.
    out = BridgeAXScalar::integer(json.get<std::int64_t>());
  } else {
    double number = 0;
    jsonDecodePrimitive(json, path, number);
    out = BridgeAXScalar::number(number);
  }
}

BridgeAXRect::BridgeAXRect(std::optional<double> x, std::optional<double> y, std::optional<double> width,
                           std::optional<double> height)
    : x(finiteOrAbsent(x)), y(finiteOrAbsent(y)), width(finiteOrAbsent(width)), height(finiteOrAbsent(height)) {}

BridgeAXPoint::BridgeAXPoint(std::optional<double> x, std::optional<double> y)
    : x(finiteOrAbsent(x)), y(finiteOrAbsent(y)) {}

}  // namespace vn
