/*
 * Stores a property-list value as binary property-list bytes and renders such bytes as JSON text.
 * fromValue walks the whole tree before it serializes, so a value that JSON cannot express is
 * refused before any bytes are made. jsonLine goes the other way: it parses the stored bytes and
 * converts them node by node, refusing bytes, dates and URLs again because the stored bytes need
 * not have come through fromValue.
 */
#include <cmath>

#include "VnSimulatorBridgeProtocol/BridgeAnswer.h"
#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "vnp/fnd/PropertyList.h"

namespace vn {

namespace {

// Dictionaries with text keys, arrays, texts, finite numbers, Booleans and null, at any depth.
bool isValidJSONValue(const vnp::cf::Value& value) {
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        // JSON has no spelling for NaN or infinity, so one such number at any depth makes the
        // whole value invalid.
        if constexpr (std::is_same_v<T, double>) {
          return std::isfinite(v);
        } else if constexpr (std::is_same_v<T, vnp::cf::Array>) {
          for (const auto& element : v) {
            if (!isValidJSONValue(element)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, vnp::cf::Dict>) {
          for (const auto& [key, element] : v) {
            if (!isValidJSONValue(element)) return false;
          }
          return true;
        } else {
          // Every kind without its own branch above passes here, except the three that JSON has no
          // form for.
          return !std::is_same_v<T, vnp::cf::Data> && !std::is_same_v<T, vnp::cf::Date> &&
                 !std::is_same_v<T, vnp::cf::URL>;
        }
      },
      value.storage());
}

// The parsed property list as JSON; its bytes come from the guest, so its depth is bounded too.
JSONValue jsonValue(const vnp::cf::Value& value, const JSONCodingPath& path) {
  // Runs on each node before its children are visited, and the path grows by one step per index or
  // key, so deep nesting fails here instead of using up the stack.
  jsonCheckDepth(path);
  return std::visit(
      [&](const auto& v) -> JSONValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, vnp::cf::Array>) {
          // Starting from an explicit array makes an empty list come out as [].
          JSONValue array = JSONValue::array();
          for (std::size_t i = 0; i < v.size(); ++i) array.push_back(jsonValue(v[i], path.element(i)));
          return array;
        } else if constexpr (std::is_same_v<T, vnp::cf::Dict>) {
          JSONValue object = JSONValue::object();
          for (const auto& [key, element] : v) object[key] = jsonValue(element, path.child(key));
          return object;
        } else if constexpr (std::is_same_v<T, vnp::cf::Data> || std::is_same_v<T, vnp::cf::Date> ||
                             std::is_same_v<T, vnp::cf::URL>) {
          throw BridgeProtocolError(BridgeProtocolError::InvalidJSONValue{});
        } else if constexpr (std::is_same_v<T, vnp::cf::Null>) {
          return nullptr;
        } else {
          return v;
        }
      },
      value.storage());
}

}  // namespace

BridgeNetworkConfiguration BridgeNetworkConfiguration::fromValue(const vnp::cf::Value& value) {
  if (!isValidJSONValue(value)) throw BridgeProtocolError(BridgeProtocolError::InvalidJSONValue{});
  vnp::fnd::ErrorRef error;
  auto data =
      vnp::fnd::PropertyListSerialization::dataWithPropertyList(value, vnp::fnd::PropertyListFormat::binary, &error);
  if (!data) throw vnp::fnd::Error(*error);
  return BridgeNetworkConfiguration{Bytes(data->begin(), data->end())};
}

std::string BridgeNetworkConfiguration::jsonLine() const {
  vnp::fnd::ErrorRef error;
  // The view borrows the stored bytes without copying them; the cast only changes how they are
  // typed.
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(propertyList.data()), propertyList.size()), &error);
  if (!value) throw vnp::fnd::Error(*error);
  return jsonText(jsonValue(*value, JSONCodingPath{}));
}

}  // namespace vn
