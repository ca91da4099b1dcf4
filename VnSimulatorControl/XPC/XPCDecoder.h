// Decoding the library's wire values from XPC objects, strictly typed: a value is read only from
// the XPC type it is written as, narrower integers are range-checked, and a failure names its path.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Text/TextSet.h"
#include "VnSimulatorControl/XPC/XPCCoding.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"
#include "VnSimulatorControl/XPC/XPCCodingKey.h"
#include "VnSimulatorControl/XPC/XPCValue.h"
#include "vnp/xpc/Object.h"

namespace vn {

class XPCKeyedDecodingContainer;
class XPCUnkeyedDecodingContainer;
class XPCSingleValueDecodingContainer;

// The scalar readers: each takes the object and the path at which it sits.
struct XPCScalar {
  static bool boolean(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path);
  static std::string string(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path);
  static double double_(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path);
  static float float_(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path);
  // An XPC int64 within [min, max]; typeName names the width in a range error.
  static std::int64_t int64(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path, std::int64_t min,
                            std::int64_t max, const char* typeName);
  static std::uint64_t uint64(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path, std::uint64_t max,
                              const char* typeName);
  static Bytes data(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path);
  static XPCValue::UUIDBytes uuid(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path);

  template <xpc_detail::Scalar T>
  static T read(const vnp::xpc::ObjectRef& object, const XPCCodingPath& path) {
    if constexpr (std::is_same_v<T, bool>) {
      return boolean(object, path);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return string(object, path);
    } else if constexpr (std::is_same_v<T, double>) {
      return double_(object, path);
    } else if constexpr (std::is_same_v<T, float>) {
      return float_(object, path);
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(int64(object, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                  xpc_detail::integerName<T>()));
    } else {
      return static_cast<T>(uint64(object, path, std::numeric_limits<T>::max(), xpc_detail::integerName<T>()));
    }
  }
};

class XPCDecoderImpl {
 public:
  XPCDecoderImpl(vnp::xpc::ObjectRef object, XPCCodingPath codingPath)
      : object(std::move(object)), codingPath(std::move(codingPath)) {}

  // Requires a dictionary.
  XPCKeyedDecodingContainer container() const;
  // Requires an array.
  XPCUnkeyedDecodingContainer unkeyedContainer() const;
  XPCSingleValueDecodingContainer singleValueContainer() const;

  template <class T>
  T decode() const;

  vnp::xpc::ObjectRef object;
  XPCCodingPath codingPath;
};

class XPCKeyedDecodingContainer {
 public:
  XPCKeyedDecodingContainer(std::shared_ptr<vnp::xpc::Dictionary> dictionary, XPCCodingPath codingPath)
      : dictionary(std::move(dictionary)), codingPath(std::move(codingPath)) {}

  // Whether the key holds a value; an XPC null counts.
  bool contains(std::string_view key) const { return dictionary->contains(key); }
  // False whenever the key is present, whatever it holds; key not found when it is missing.
  bool decodeNil(std::string_view key) const;
  // The keys in the dictionary's own order.
  std::vector<std::string> allKeys() const;

  template <class T>
  T decode(std::string_view key) const {
    return decoderFor(key).decode<T>();
  }
  // Absent exactly when the key is missing; a present XPC null is decoded as T, and fails.
  template <class T>
  std::optional<T> decodeIfPresent(std::string_view key) const {
    if (!contains(key)) return std::nullopt;
    return decode<T>(key);
  }
  XPCKeyedDecodingContainer nestedContainer(std::string_view key) const;
  XPCUnkeyedDecodingContainer nestedUnkeyedContainer(std::string_view key) const;
  // A decoder over this same dictionary.
  XPCDecoderImpl superDecoder() const { return {dictionary, codingPath}; }
  // A decoder over the value under the key.
  XPCDecoderImpl superDecoder(std::string_view key) const { return decoderFor(key); }

  // The record walk.
  template <class T>
  void field(std::string_view key, T& out) const {
    out = decode<T>(key);
  }
  template <class T>
  void field(std::string_view key, std::optional<T>& out) const {
    out = decodeIfPresent<T>(key);
  }

  std::shared_ptr<vnp::xpc::Dictionary> dictionary;
  XPCCodingPath codingPath;

 private:
  XPCDecoderImpl decoderFor(std::string_view key) const;
};

class XPCUnkeyedDecodingContainer {
 public:
  XPCUnkeyedDecodingContainer(std::shared_ptr<vnp::xpc::Array> array, XPCCodingPath codingPath)
      : array(std::move(array)), codingPath(std::move(codingPath)) {}

  std::size_t count() const { return array->count(); }
  bool isAtEnd() const { return currentIndex >= static_cast<std::int64_t>(count()); }

  // Reads the element at currentIndex and moves past it.
  template <class T>
  T decode() {
    return nextDecoder().decode<T>();
  }
  // Consumes an XPC null and gives true; any other element stays and gives false.
  bool decodeNil();
  XPCKeyedDecodingContainer nestedContainer();
  XPCUnkeyedDecodingContainer nestedUnkeyedContainer();
  XPCDecoderImpl superDecoder() { return nextDecoder(); }

  std::shared_ptr<vnp::xpc::Array> array;
  XPCCodingPath codingPath;
  std::int64_t currentIndex = 0;

 private:
  XPCDecoderImpl nextDecoder();
};

class XPCSingleValueDecodingContainer {
 public:
  XPCSingleValueDecodingContainer(vnp::xpc::ObjectRef object, XPCCodingPath codingPath)
      : object(std::move(object)), codingPath(std::move(codingPath)) {}

  bool decodeNil() const { return object && object->type() == vnp::xpc::Type::Null; }
  template <class T>
  T decode() const {
    return XPCDecoderImpl(object, codingPath).decode<T>();
  }

  vnp::xpc::ObjectRef object;
  XPCCodingPath codingPath;
};

namespace xpc_detail {
void checkDepth(const XPCCodingPath& path);
}

template <class T>
T XPCDecoderImpl::decode() const {
  xpc_detail::checkDepth(codingPath);
  if constexpr (std::is_same_v<T, Bytes>) {
    return XPCScalar::data(object, codingPath);
  } else if constexpr (xpc_detail::UUIDLike<T>) {
    return T(XPCScalar::uuid(object, codingPath));
  } else if constexpr (std::is_same_v<T, XPCValue>) {
    return XPCValue::classify(object, codingPath);
  } else if constexpr (xpc_detail::Scalar<T>) {
    return XPCScalar::read<T>(object, codingPath);
  } else if constexpr (TextEnum<T>) {
    const auto text = XPCScalar::string(object, codingPath);
    if (auto member = fromRawValue<T>(text)) return *member;
    throw XPCDecodingError(
        XPCDecodingError::DataCorrupted{{codingPath, "Cannot initialize from invalid String value " + text}});
  } else if constexpr (coding::IsOptional<T>::value) {
    if (singleValueContainer().decodeNil()) return std::nullopt;
    return decode<typename T::value_type>();
  } else if constexpr (coding::IsList<T>::value) {
    auto list = unkeyedContainer();
    T result;
    result.reserve(list.count());
    while (!list.isAtEnd()) result.push_back(list.template decode<typename T::value_type>());
    return result;
  } else if constexpr (coding::IsTextMap<T>::value) {
    auto keyed = container();
    T result;
    for (const auto& key : keyed.allKeys())
      result.insert_or_assign(key, keyed.template decode<typename T::mapped_type>(key));
    return result;
  } else if constexpr (coding::Record<T, const XPCKeyedDecodingContainer>) {
    auto keyed = container();
    T result{};
    T::codingFields(keyed, result);
    return result;
  } else {
    return XPCCoding<T>::decode(*this);
  }
}

}  // namespace vn
