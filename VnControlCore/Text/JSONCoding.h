// The JSON coder of the library's self-describing types.
//
// A type describes itself once and the coder below (and the other coders) walks that description:
// - a record has the one record hook of every coder, `codingFields` (VnControlCore/Text/Coding.h);
//   a std::optional member is optional on the wire;
// - a tagged variant derives from JSONVariant and lists `jsonCases` (case name, and the key of
//   its one unlabelled value where it has one); JSONEmpty stands for a case without values;
// - a closed set of texts specialises TextSet (VnControlCore/Text/TextSet.h);
// - anything else specialises JSONCoding<T> with `encode` and `decode`.
//
// Writing is canonical, the form the guest's peers expect: keys sorted by bytes, compact, "/"
// escaped, absent values left out, bytes as padded base64, a non-finite double is an encoding
// error, a variant is a one-key object. Reading ignores unknown keys, takes null as absent and names the path of a bad
// value.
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

#include "VnControlCore/Text/Bytes.h"
#include "VnControlCore/Text/Coding.h"
#include "VnControlCore/Text/JSONCodingError.h"
#include "VnControlCore/Text/TextSet.h"

namespace vn {

using JSONValue = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Tagged variants

// The payload of a case without values: written as {}, its content ignored when read.
struct JSONEmpty {
  bool operator==(const JSONEmpty&) const = default;
};

struct JSONCase {
  std::string_view name;
  // Key of the case's one unlabelled value; empty when the payload is a record or JSONEmpty.
  std::string_view payloadKey = {};
};

template <class... Alternatives>
struct JSONVariant {
  using Value = std::variant<Alternatives...>;
  Value value;

  JSONVariant() = default;
  explicit JSONVariant(Value v) : value(std::move(v)) {}

  std::size_t index() const { return value.index(); }
  template <std::size_t I>
  const auto* get() const {
    return std::get_if<I>(&value);
  }
  bool operator==(const JSONVariant&) const = default;

 protected:
  template <class Derived, std::size_t I, class... Args>
  static Derived make(Args&&... args) {
    Derived d;
    d.value.template emplace<I>(std::forward<Args>(args)...);
    return d;
  }
};

template <class T>
concept JSONVariantType = requires(const T& t) {
  T::jsonCases;
  t.value.index();
};

// ---------------------------------------------------------------------------------------------
// Paths

// Where a value sits in a message: the chain of keys (and array positions) from the top.
struct JSONCodingPath {
  const JSONCodingPath* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool isIndex = false;
  std::size_t depth = 0;

  JSONCodingPath child(std::string_view k) const { return {this, k, 0, false, depth + 1}; }
  JSONCodingPath element(std::size_t i) const { return {this, {}, i, true, depth + 1}; }
  // The keys joined with "."; array positions appear as their number.
  std::string text() const;
};

// Nesting deeper than this many JSON levels is refused when reading. A hostile or broken peer can
// nest thousands of element levels in one frame; every reader here recurses once per level.
inline constexpr std::size_t jsonMaximumDecodingDepth = 1000;

template <class T>
struct JSONCoding;  // specialised by types with a hand-written form

// ---------------------------------------------------------------------------------------------
// Non-template helpers (JSONCoding.cpp)

// Throws the decoding failure `Failure` (a case of JSONDecodingError) at `path` with the sentence.
template <class Failure>
[[noreturn]] void jsonDecodingFailure(const JSONCodingPath& path, std::string message);
[[noreturn]] void jsonTypeMismatch(const JSONValue& json, const JSONCodingPath& path, std::string_view expected);
void jsonCheckDepth(const JSONCodingPath& path);
const JSONValue::object_t& jsonRequireObject(const JSONValue& json, const JSONCodingPath& path);

void jsonEncodePrimitive(JSONValue& out, double value, const JSONCodingPath& path);
void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, bool& out);
void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, double& out);
void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, std::string& out);
void jsonDecodePrimitive(const JSONValue& json, const JSONCodingPath& path, Bytes& out);
// Integers come only from numbers written without fraction or exponent, within the field's range.
std::int64_t jsonDecodeSigned(const JSONValue& json, const JSONCodingPath& path, std::int64_t min, std::int64_t max);
std::uint64_t jsonDecodeUnsigned(const JSONValue& json, const JSONCodingPath& path, std::uint64_t max);

// Standard alphabet, padded, no line breaks.
std::string base64Encoded(ByteView bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end.
std::optional<Bytes> base64Decoded(std::string_view text);

// Parses one JSON value; malformed JSON is a dataCorrupted decoding error.
JSONValue parseJSON(ByteView bytes);
// Writes a JSON value canonically (sorted keys, compact, "\/", doubles in the platform's
// shortest form). Fails with JSONEncodingError on a non-finite double or text that is not UTF-8.
std::string jsonText(const JSONValue& value);

// ---------------------------------------------------------------------------------------------
// The walk

template <class T>
void jsonEncodeValue(JSONValue& out, const T& value, const JSONCodingPath& path);
template <class T>
void jsonDecodeValue(const JSONValue& json, const JSONCodingPath& path, T& out);

class JSONFieldWriter {
 public:
  JSONFieldWriter(JSONValue& object, const JSONCodingPath& path) : object_(object), path_(path) {}

  template <class T>
  void field(std::string_view key, const T& value) {
    jsonEncodeValue(object_[std::string(key)], value, path_.child(key));
  }
  template <class T>
  void field(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
  }

 private:
  JSONValue& object_;
  const JSONCodingPath& path_;
};

class JSONFieldReader {
 public:
  JSONFieldReader(const JSONValue::object_t& object, const JSONCodingPath& path) : object_(object), path_(path) {}

  template <class T>
  void field(std::string_view key, T& out) {
    auto found = object_.find(key);
    if (found == object_.end()) {
      jsonDecodingFailure<JSONDecodingError::KeyNotFound>(path_.child(key),
                                                          "No value associated with key \"" + std::string(key) + "\".");
    }
    if (found->second.is_null()) {
      jsonDecodingFailure<JSONDecodingError::ValueNotFound>(path_.child(key),
                                                            "Expected a value but found null instead.");
    }
    jsonDecodeValue(found->second, path_.child(key), out);
  }
  template <class T>
  void field(std::string_view key, std::optional<T>& out) {
    auto found = object_.find(key);
    if (found == object_.end() || found->second.is_null()) {
      out.reset();
      return;
    }
    T value{};
    jsonDecodeValue(found->second, path_.child(key), value);
    out = std::move(value);
  }

 private:
  const JSONValue::object_t& object_;
  const JSONCodingPath& path_;
};

template <class T>
concept JSONRecordType = coding::Record<T, JSONFieldWriter>;

namespace detail {

template <class F, std::size_t... I>
void withIndex(std::size_t index, F&& f, std::index_sequence<I...>) {
  ((index == I ? (f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
}

template <class T>
void encodeVariant(JSONValue& out, const T& variant, const JSONCodingPath& path) {
  constexpr std::size_t count = std::variant_size_v<typename T::Value>;
  static_assert(T::jsonCases.size() == count, "one case description per alternative");
  withIndex(
      variant.value.index(),
      [&](auto constant) {
        constexpr std::size_t I = decltype(constant)::value;
        constexpr JSONCase c = T::jsonCases[I];
        using Alternative = std::variant_alternative_t<I, typename T::Value>;
        out = JSONValue::object();
        JSONValue& inner = out[std::string(c.name)] = JSONValue::object();
        const JSONCodingPath casePath = path.child(c.name);
        const Alternative& payload = std::get<I>(variant.value);
        if constexpr (std::is_same_v<Alternative, JSONEmpty>) {
          (void)payload;
        } else if constexpr (!c.payloadKey.empty()) {
          jsonEncodeValue(inner[std::string(c.payloadKey)], payload, casePath.child(c.payloadKey));
        } else {
          static_assert(JSONRecordType<Alternative>, "a case without a payload key carries a record");
          JSONFieldWriter writer(inner, casePath);
          Alternative::codingFields(writer, payload);
        }
      },
      std::make_index_sequence<count>{});
}

template <class T>
void decodeVariant(const JSONValue& json, const JSONCodingPath& path, T& out) {
  constexpr std::size_t count = std::variant_size_v<typename T::Value>;
  const auto& object = jsonRequireObject(json, path);
  std::size_t found = count;
  std::size_t matches = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (object.find(T::jsonCases[i].name) != object.end()) {
      found = i;
      ++matches;
    }
  }
  if (matches != 1) {
    jsonDecodingFailure<JSONDecodingError::TypeMismatch>(path, std::string(JSONDecodingError::invalidNumberOfKeys));
  }
  withIndex(
      found,
      [&](auto constant) {
        constexpr std::size_t I = decltype(constant)::value;
        constexpr JSONCase c = T::jsonCases[I];
        using Alternative = std::variant_alternative_t<I, typename T::Value>;
        const JSONCodingPath casePath = path.child(c.name);
        const auto& inner = jsonRequireObject(object.find(c.name)->second, casePath);
        Alternative payload{};
        if constexpr (std::is_same_v<Alternative, JSONEmpty>) {
          (void)inner;
        } else if constexpr (!c.payloadKey.empty()) {
          JSONFieldReader reader(inner, casePath);
          reader.field(c.payloadKey, payload);
        } else {
          JSONFieldReader reader(inner, casePath);
          Alternative::codingFields(reader, payload);
        }
        out.value.template emplace<I>(std::move(payload));
      },
      std::make_index_sequence<count>{});
}

}  // namespace detail

template <class T>
void jsonEncodeValue(JSONValue& out, const T& value, const JSONCodingPath& path) {
  if constexpr (std::is_same_v<T, bool>) {
    out = value;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    jsonEncodePrimitive(out, value, path);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = value;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out = base64Encoded(value);
  } else if constexpr (coding::IsList<T>::value) {
    out = JSONValue::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      out.push_back(JSONValue());
      jsonEncodeValue(out.back(), value[i], path.element(i));
    }
  } else if constexpr (coding::IsTextMap<T>::value) {
    out = JSONValue::object();
    for (const auto& [key, element] : value) jsonEncodeValue(out[key], element, path.child(key));
  } else if constexpr (TextEnum<T>) {
    out = std::string(rawValue(value));
  } else if constexpr (JSONVariantType<T>) {
    detail::encodeVariant(out, value, path);
  } else if constexpr (JSONRecordType<T>) {
    out = JSONValue::object();
    JSONFieldWriter writer(out, path);
    T::codingFields(writer, value);
  } else {
    JSONCoding<T>::encode(out, value, path);
  }
}

template <class T>
void jsonDecodeValue(const JSONValue& json, const JSONCodingPath& path, T& out) {
  jsonCheckDepth(path);
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, Bytes>) {
    jsonDecodePrimitive(json, path, out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out = static_cast<T>(jsonDecodeSigned(json, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else if constexpr (std::is_integral_v<T>) {
    out = static_cast<T>(jsonDecodeUnsigned(json, path, std::numeric_limits<T>::max()));
  } else if constexpr (coding::IsList<T>::value) {
    if (!json.is_array()) jsonTypeMismatch(json, path, "an array");
    T result;
    result.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      const JSONCodingPath elementPath = path.element(i);
      if (json[i].is_null()) {
        jsonDecodingFailure<JSONDecodingError::ValueNotFound>(elementPath, "Expected a value but found null instead.");
      }
      typename T::value_type element{};
      jsonDecodeValue(json[i], elementPath, element);
      result.push_back(std::move(element));
    }
    out = std::move(result);
  } else if constexpr (coding::IsTextMap<T>::value) {
    const auto& object = jsonRequireObject(json, path);
    T result;
    for (const auto& [key, element] : object) {
      const JSONCodingPath elementPath = path.child(key);
      if (element.is_null()) {
        jsonDecodingFailure<JSONDecodingError::ValueNotFound>(elementPath, "Expected a value but found null instead.");
      }
      typename T::mapped_type value{};
      jsonDecodeValue(element, elementPath, value);
      result.emplace(key, std::move(value));
    }
    out = std::move(result);
  } else if constexpr (TextEnum<T>) {
    std::string text;
    jsonDecodePrimitive(json, path, text);
    auto member = fromRawValue<T>(text);
    if (!member) {
      jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
          path, "Cannot initialize value from invalid text \"" + text + "\".");
    }
    out = *member;
  } else if constexpr (JSONVariantType<T>) {
    detail::decodeVariant(json, path, out);
  } else if constexpr (JSONRecordType<T>) {
    JSONFieldReader reader(jsonRequireObject(json, path), path);
    T::codingFields(reader, out);
  } else {
    JSONCoding<T>::decode(json, path, out);
  }
}

// A message type's coder is compiled once, in its module, not in every file that reads or writes the
// message: its header names it with VN_JSON_EXTERN_CODER(T) after the type, and the type's source
// file with VN_JSON_CODER(T).
#define VN_JSON_EXTERN_CODER(T)                                                         \
  extern template void jsonEncodeValue<T>(JSONValue&, const T&, const JSONCodingPath&); \
  extern template void jsonDecodeValue<T>(const JSONValue&, const JSONCodingPath&, T&)
#define VN_JSON_CODER(T)                                                         \
  template void jsonEncodeValue<T>(JSONValue&, const T&, const JSONCodingPath&); \
  template void jsonDecodeValue<T>(const JSONValue&, const JSONCodingPath&, T&)

// A whole message: the value as JSON bytes.
template <class T>
Bytes jsonEncoded(const T& value) {
  JSONValue json;
  jsonEncodeValue(json, value, JSONCodingPath{});
  std::string text = jsonText(json);
  return Bytes(text.begin(), text.end());
}

// A whole message read from JSON bytes; nothing is returned unless all of it reads.
template <class T>
T jsonDecoded(ByteView bytes) {
  JSONValue json = parseJSON(bytes);
  T value{};
  jsonDecodeValue(json, JSONCodingPath{}, value);
  return value;
}

inline ByteView jsonBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace vn
