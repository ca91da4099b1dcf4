// The one coding interface of guest messages.
//
// A wire type describes itself once and the JSON coder below (and later other coders) walks that
// description:
// - a record has the one record hook of every coder, `codingFields` (VnControlCore/Text/Coding.h);
//   a std::optional member is optional on the wire;
// - a tagged variant derives from BridgeVariant and lists `bridgeCases` (case name, and the key of
//   its one unlabelled value where it has one); BridgeEmpty stands for a case without values;
// - a closed set of texts specialises TextSet (VnControlCore/Text/TextSet.h);
// - anything else specialises BridgeCoding<T> with `encode` and `decode`.
//
// Writing follows the guest protocol's rules: keys sorted by bytes, compact, "/" escaped, absent
// values left out, bytes as padded base64, a non-finite double is an encoding error, a variant is a
// one-key object. Reading ignores unknown keys, takes null as absent and names the path of a bad value.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Text/Coding.h"
#include "VnControlCore/Text/TextSet.h"
#include "VnSimulatorBridgeProtocol/BridgeCodingError.h"

namespace vn {

using BridgeJSON = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Tagged variants

// The payload of a case without values: written as {}, its content ignored when read.
struct BridgeEmpty {
  bool operator==(const BridgeEmpty&) const = default;
};

struct BridgeCase {
  std::string_view name;
  // Key of the case's one unlabelled value; empty when the payload is a record or BridgeEmpty.
  std::string_view payloadKey = {};
};

template <class... Alternatives>
struct BridgeVariant {
  using Value = std::variant<Alternatives...>;
  Value value;

  BridgeVariant() = default;
  explicit BridgeVariant(Value v) : value(std::move(v)) {}

  std::size_t index() const { return value.index(); }
  template <std::size_t I>
  const auto* get() const {
    return std::get_if<I>(&value);
  }
  bool operator==(const BridgeVariant&) const = default;

 protected:
  template <class Derived, std::size_t I, class... Args>
  static Derived make(Args&&... args) {
    Derived d;
    d.value.template emplace<I>(std::forward<Args>(args)...);
    return d;
  }
};

template <class T>
concept BridgeVariantType = requires(const T& t) {
  T::bridgeCases;
  t.value.index();
};

// ---------------------------------------------------------------------------------------------
// Paths

// Where a value sits in a message: the chain of keys (and array positions) from the top.
struct BridgeCodingPath {
  const BridgeCodingPath* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool isIndex = false;
  std::size_t depth = 0;

  BridgeCodingPath child(std::string_view k) const { return {this, k, 0, false, depth + 1}; }
  BridgeCodingPath element(std::size_t i) const { return {this, {}, i, true, depth + 1}; }
  // The keys joined with "."; array positions appear as their number.
  std::string text() const;
};

// Nesting deeper than this many JSON levels is refused when reading. A hostile or broken peer can
// nest thousands of element levels in one frame; every reader here recurses once per level.
inline constexpr std::size_t bridgeMaximumDecodingDepth = 1000;

template <class T>
struct BridgeCoding;  // specialised by types with a hand-written form

// ---------------------------------------------------------------------------------------------
// Non-template helpers (BridgeCoding.cpp)

[[noreturn]] void bridgeDecodingFailure(BridgeDecodingError::Case errorCase, const BridgeCodingPath& path,
                                        std::string message);
[[noreturn]] void bridgeTypeMismatch(const BridgeJSON& json, const BridgeCodingPath& path, std::string_view expected);
void bridgeCheckDepth(const BridgeCodingPath& path);
const BridgeJSON::object_t& bridgeRequireObject(const BridgeJSON& json, const BridgeCodingPath& path);

void bridgeEncodePrimitive(BridgeJSON& out, double value, const BridgeCodingPath& path);
void bridgeDecodePrimitive(const BridgeJSON& json, const BridgeCodingPath& path, bool& out);
void bridgeDecodePrimitive(const BridgeJSON& json, const BridgeCodingPath& path, double& out);
void bridgeDecodePrimitive(const BridgeJSON& json, const BridgeCodingPath& path, std::string& out);
void bridgeDecodePrimitive(const BridgeJSON& json, const BridgeCodingPath& path, Bytes& out);
// Integers come only from numbers written without fraction or exponent, within the field's range.
std::int64_t bridgeDecodeSigned(const BridgeJSON& json, const BridgeCodingPath& path, std::int64_t min,
                                std::int64_t max);
std::uint64_t bridgeDecodeUnsigned(const BridgeJSON& json, const BridgeCodingPath& path, std::uint64_t max);

// Standard alphabet, padded, no line breaks.
std::string bridgeBase64Encoded(ByteView bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end.
std::optional<Bytes> bridgeBase64Decoded(std::string_view text);

// Parses one JSON value; malformed JSON is a dataCorrupted decoding error.
BridgeJSON bridgeParseJSON(ByteView bytes);
// Writes a JSON value by the protocol's rules (sorted keys, compact, "\/", doubles in the platform's
// shortest form). Fails with BridgeEncodingError on a non-finite double or text that is not UTF-8.
std::string bridgeJSONText(const BridgeJSON& value);

// ---------------------------------------------------------------------------------------------
// The walk

template <class T>
void bridgeEncodeValue(BridgeJSON& out, const T& value, const BridgeCodingPath& path);
template <class T>
void bridgeDecodeValue(const BridgeJSON& json, const BridgeCodingPath& path, T& out);

class BridgeFieldWriter {
 public:
  BridgeFieldWriter(BridgeJSON& object, const BridgeCodingPath& path) : object_(object), path_(path) {}

  template <class T>
  void field(std::string_view key, const T& value) {
    bridgeEncodeValue(object_[std::string(key)], value, path_.child(key));
  }
  template <class T>
  void field(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
  }

 private:
  BridgeJSON& object_;
  const BridgeCodingPath& path_;
};

class BridgeFieldReader {
 public:
  BridgeFieldReader(const BridgeJSON::object_t& object, const BridgeCodingPath& path) : object_(object), path_(path) {}

  template <class T>
  void field(std::string_view key, T& out) {
    auto found = object_.find(key);
    if (found == object_.end()) {
      bridgeDecodingFailure(BridgeDecodingError::KeyNotFound{}, path_.child(key),
                            "No value associated with key \"" + std::string(key) + "\".");
    }
    if (found->second.is_null()) {
      bridgeDecodingFailure(BridgeDecodingError::ValueNotFound{}, path_.child(key),
                            "Expected a value but found null instead.");
    }
    bridgeDecodeValue(found->second, path_.child(key), out);
  }
  template <class T>
  void field(std::string_view key, std::optional<T>& out) {
    auto found = object_.find(key);
    if (found == object_.end() || found->second.is_null()) {
      out.reset();
      return;
    }
    T value{};
    bridgeDecodeValue(found->second, path_.child(key), value);
    out = std::move(value);
  }

 private:
  const BridgeJSON::object_t& object_;
  const BridgeCodingPath& path_;
};

template <class T>
concept BridgeRecordType = coding::Record<T, BridgeFieldWriter>;

namespace detail {

template <class F, std::size_t... I>
void withIndex(std::size_t index, F&& f, std::index_sequence<I...>) {
  ((index == I ? (f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
}

template <class T>
void encodeVariant(BridgeJSON& out, const T& variant, const BridgeCodingPath& path) {
  constexpr std::size_t count = std::variant_size_v<typename T::Value>;
  static_assert(T::bridgeCases.size() == count, "one case description per alternative");
  withIndex(
      variant.value.index(),
      [&](auto constant) {
        constexpr std::size_t I = decltype(constant)::value;
        constexpr BridgeCase c = T::bridgeCases[I];
        using Alternative = std::variant_alternative_t<I, typename T::Value>;
        out = BridgeJSON::object();
        BridgeJSON& inner = out[std::string(c.name)] = BridgeJSON::object();
        const BridgeCodingPath casePath = path.child(c.name);
        const Alternative& payload = std::get<I>(variant.value);
        if constexpr (std::is_same_v<Alternative, BridgeEmpty>) {
          (void)payload;
        } else if constexpr (!c.payloadKey.empty()) {
          bridgeEncodeValue(inner[std::string(c.payloadKey)], payload, casePath.child(c.payloadKey));
        } else {
          static_assert(BridgeRecordType<Alternative>, "a case without a payload key carries a record");
          BridgeFieldWriter writer(inner, casePath);
          Alternative::codingFields(writer, payload);
        }
      },
      std::make_index_sequence<count>{});
}

template <class T>
void decodeVariant(const BridgeJSON& json, const BridgeCodingPath& path, T& out) {
  constexpr std::size_t count = std::variant_size_v<typename T::Value>;
  const auto& object = bridgeRequireObject(json, path);
  std::size_t found = count;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (object.find(T::bridgeCases[i].name) != object.end()) {
      found = i;
      ++matches;
    }
  }
  if (matches != 1) {
    bridgeDecodingFailure(BridgeDecodingError::TypeMismatch{}, path,
                          std::string(BridgeDecodingError::invalidNumberOfKeys));
  }
  withIndex(
      found,
      [&](auto constant) {
        constexpr std::size_t I = decltype(constant)::value;
        constexpr BridgeCase c = T::bridgeCases[I];
        using Alternative = std::variant_alternative_t<I, typename T::Value>;
        const BridgeCodingPath casePath = path.child(c.name);
        const auto& inner = bridgeRequireObject(object.find(c.name)->second, casePath);
        Alternative payload{};
        if constexpr (std::is_same_v<Alternative, BridgeEmpty>) {
          (void)inner;
        } else if constexpr (!c.payloadKey.empty()) {
          BridgeFieldReader reader(inner, casePath);
          reader.field(c.payloadKey, payload);
        } else {
          BridgeFieldReader reader(inner, casePath);
          Alternative::codingFields(reader, payload);
        }
        out.value.template emplace<I>(std::move(payload));
      },
      std::make_index_sequence<count>{});
}

}  // namespace detail

template <class T>
void bridgeEncodeValue(BridgeJSON& out, const T& value, const BridgeCodingPath& path) {
  if constexpr (std::is_same_v<T, bool>) {
    out = value;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    bridgeEncodePrimitive(out, value, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = value;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out = bridgeBase64Encoded(value);
  } else if constexpr (coding::IsList<T>::value) {
    out = BridgeJSON::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      out.push_back(BridgeJSON());
      bridgeEncodeValue(out.back(), value[i], path.element(i));
    }
  } else if constexpr (coding::IsTextMap<T>::value) {
    out = BridgeJSON::object();
    for (const auto& [key, element] : value) bridgeEncodeValue(out[key], element, path.child(key));
  } else if constexpr (TextEnum<T>) {
    out = std::string(rawValue(value));
  } else if constexpr (BridgeVariantType<T>) {
    detail::encodeVariant(out, value, path);
  } else if constexpr (BridgeRecordType<T>) {
    out = BridgeJSON::object();
    BridgeFieldWriter writer(out, path);
    T::codingFields(writer, value);
  } else {
    BridgeCoding<T>::encode(out, value, path);
  }
}

template <class T>
void bridgeDecodeValue(const BridgeJSON& json, const BridgeCodingPath& path, T& out) {
  bridgeCheckDepth(path);
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, Bytes>) {
    bridgeDecodePrimitive(json, path, out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out = static_cast<T>(bridgeDecodeSigned(json, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<T>(bridgeDecodeUnsigned(json, path, std::numeric_limits<T>::max()));
  } else if constexpr (coding::IsList<T>::value) {
    if (!json.is_array()) bridgeTypeMismatch(json, path, "an array");
    T result;
    result.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      const BridgeCodingPath elementPath = path.element(i);
      if (json[i].is_null()) {
        bridgeDecodingFailure(BridgeDecodingError::ValueNotFound{}, elementPath,
                              "Expected a value but found null instead.");
      }
      typename T::value_type element{};
      bridgeDecodeValue(json[i], elementPath, element);
      result.push_back(std::move(element));
    }
    out = std::move(result);
  } else if constexpr (coding::IsTextMap<T>::value) {
    const auto& object = bridgeRequireObject(json, path);
    T result;
    for (const auto& [key, element] : object) {
      const BridgeCodingPath elementPath = path.child(key);
      if (element.is_null()) {
        bridgeDecodingFailure(BridgeDecodingError::ValueNotFound{}, elementPath,
                              "Expected a value but found null instead.");
      }
      typename T::mapped_type value{};
      bridgeDecodeValue(element, elementPath, value);
      result.emplace(key, std::move(value));
    }
    out = std::move(result);
  } else if constexpr (TextEnum<T>) {
    std::string text;
    bridgeDecodePrimitive(json, path, text);
    auto member = fromRawValue<T>(text);
    if (!member) {
      bridgeDecodingFailure(BridgeDecodingError::DataCorrupted{}, path,
                            "Cannot initialize value from invalid text \"" + text + "\".");
    }
    out = *member;
  } else if constexpr (BridgeVariantType<T>) {
    detail::decodeVariant(json, path, out);
  } else if constexpr (BridgeRecordType<T>) {
    BridgeFieldReader reader(bridgeRequireObject(json, path), path);
    T::codingFields(reader, out);
  } else {
    BridgeCoding<T>::decode(json, path, out);
  }
}

// A message type's coder is compiled once, in its module, not in every file that reads or writes the
// message: its header names it with VN_BRIDGE_EXTERN_CODER(T) after the type, and the type's source
// file with VN_BRIDGE_CODER(T).
#define VN_BRIDGE_EXTERN_CODER(T)                                                            \
  extern template void bridgeEncodeValue<T>(BridgeJSON&, const T&, const BridgeCodingPath&); \
  extern template void bridgeDecodeValue<T>(const BridgeJSON&, const BridgeCodingPath&, T&)
#define VN_BRIDGE_CODER(T)                                                            \
  template void bridgeEncodeValue<T>(BridgeJSON&, const T&, const BridgeCodingPath&); \
  template void bridgeDecodeValue<T>(const BridgeJSON&, const BridgeCodingPath&, T&)

// A whole message: the value as JSON bytes.
template <class T>
Bytes bridgeEncoded(const T& value) {
  BridgeJSON json;
  bridgeEncodeValue(json, value, BridgeCodingPath{});
  std::string text = bridgeJSONText(json);
  return Bytes(text.begin(), text.end());
}

// A whole message read from JSON bytes; nothing is returned unless all of it reads.
template <class T>
T bridgeDecoded(ByteView bytes) {
  BridgeJSON json = bridgeParseJSON(bytes);
  T value{};
  bridgeDecodeValue(json, BridgeCodingPath{}, value);
  return value;
}

inline ByteView bridgeBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace vn
