// Encoding the library's wire values into XPC objects.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "VnSimulatorControl/XPC/XPCCoding.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"
#include "VnSimulatorControl/XPC/XPCCodingKey.h"
#include "vnp/xpc/Object.h"

namespace vn {

// A shared cell holding at most one XPC object: where an encoder puts its result.
struct XPCBox {
  // Empty until something is encoded; callers test for that to tell "nothing written" from a
  // written value.
  vnp::xpc::ObjectRef object;
};
using XPCBoxRef = std::shared_ptr<XPCBox>;

class XPCKeyedContainer;
class XPCUnkeyedContainer;
class XPCSingleValueContainer;

namespace xpc_detail {
// One overload per XPC scalar kind. Narrower integers match none of them exactly and would be
// ambiguous, so they go through scalar() below, which widens them first.
vnp::xpc::ObjectRef scalarObject(bool value);
vnp::xpc::ObjectRef scalarObject(const std::string& value);
vnp::xpc::ObjectRef scalarObject(double value);
vnp::xpc::ObjectRef scalarObject(std::int64_t value);
vnp::xpc::ObjectRef scalarObject(std::uint64_t value);

template <Scalar T>
vnp::xpc::ObjectRef scalar(const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    return scalarObject(static_cast<double>(value));
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    // Signedness picks the XPC kind and width does not: an int8 of -1 becomes an int64 object, a
    // uint8 of 200 a uint64 object. The decoder insists on the same split.
    return scalarObject(static_cast<std::int64_t>(value));
  } else if constexpr (Integer<T>) {
    return scalarObject(static_cast<std::uint64_t>(value));
  } else {
    return scalarObject(value);
  }
}

[[noreturn]] void nothingEncoded(const XPCCodingPath& path, const std::type_info& type, const char* description);
}  // namespace xpc_detail

// Writes one value into a box it shares with its creator. The result is not returned: the creator
// looks in the box once encode is done.
class XPCEncoderImpl {
 public:
  XPCEncoderImpl(XPCBoxRef storage, XPCCodingPath codingPath)
      : storage(std::move(storage)), codingPath(std::move(codingPath)) {}

  // A container over the box's dictionary (made when the box is empty). Asking again gives a
  // container over the same dictionary; asking after another kind of container fails.
  XPCKeyedContainer container();
  // The same over an array.
  XPCUnkeyedContainer unkeyedContainer();
  XPCSingleValueContainer singleValueContainer();

  // The value dispatch: byte strings become data, UUIDs uuid objects, everything else encodes
  // itself through this encoder.
  template <class T>
  void encode(const T& value);

  // Shared with the creator and with single value containers, so a write through one of them is
  // seen by all.
  XPCBoxRef storage;
  // Where the value sits in the whole tree; used in errors and extended for children.
  XPCCodingPath codingPath;
};

class XPCKeyedContainer {
 public:
  XPCKeyedContainer(std::shared_ptr<vnp::xpc::Dictionary> dictionary, XPCCodingPath codingPath)
      : dictionary(std::move(dictionary)), codingPath(std::move(codingPath)) {}

  // Scalars go straight into the dictionary. Other values are first encoded into a box of their
  // own, with the key already on the path, so that errors inside them name it.
  template <class T>
  void encode(const T& value, std::string_view key) {
    if constexpr (xpc_detail::Scalar<T>) {
      dictionary->set(key, xpc_detail::scalar(value));
    } else {
      auto path = appending(codingPath, key);
      auto box = std::make_shared<XPCBox>();
      XPCEncoderImpl(box, path).encode(value);
      // A dictionary entry needs an object, so a value that wrote nothing throws here. That
      // includes an absent optional held in a map; record members avoid it because field() sends
      // them to encodeIfPresent.
      if (!box->object) xpc_detail::nothingEncoded(path, typeid(T), "Nested value did not encode any XPC object");
      // Reached only once the nested value is complete; if its encoding throws, the key is not
      // set.
      dictionary->set(key, box->object);
    }
  }
  template <class T>
  void encodeIfPresent(const std::optional<T>& value, std::string_view key) {
    if (value) encode(*value, key);
  }
  // An absent value leaves the key out.
  void encodeNil(std::string_view) {}
  XPCKeyedContainer nestedContainer(std::string_view key);
  XPCUnkeyedContainer nestedUnkeyedContainer(std::string_view key);

  // The record walk.
  template <class T>
  void field(std::string_view key, const T& value) {
    encode(value, key);
  }
  // More specialised than the overload above, so overload resolution sends optional members here.
  template <class T>
  void field(std::string_view key, const std::optional<T>& value) {
    encodeIfPresent(value, key);
  }

  std::shared_ptr<vnp::xpc::Dictionary> dictionary;
  XPCCodingPath codingPath;
};

class XPCUnkeyedContainer {
 public:
  XPCUnkeyedContainer(std::shared_ptr<vnp::xpc::Array> array, XPCCodingPath codingPath)
      : array(std::move(array)), codingPath(std::move(codingPath)) {}

  std::size_t count() const { return array->count(); }

  // Appends exactly one element per successful call, which keeps list positions and XPC positions
  // equal.
  template <class T>
  void encode(const T& value) {
    if constexpr (xpc_detail::Scalar<T>) {
      array->append(xpc_detail::scalar(value));
    } else {
      auto box = std::make_shared<XPCBox>();
      // The count before the append is the new element's position, so the first element's path
      // ends in "Index 0".
      XPCEncoderImpl(box, appending(codingPath, XPCIndexKey(static_cast<std::int64_t>(count())))).encode(value);
      // An empty box becomes a null to hold its place: a list of 1, absent, 3 is written as 1,
      // null, 3, and decoding it as optionals gives the same three elements.
      array->append(box->object ? box->object : vnp::xpc::Null::shared());
    }
  }
  // An absent value becomes an XPC null.
  void encodeNil() { array->append(vnp::xpc::Null::shared()); }
  XPCKeyedContainer nestedContainer();
  XPCUnkeyedContainer nestedUnkeyedContainer();

  std::shared_ptr<vnp::xpc::Array> array;
  XPCCodingPath codingPath;
};

// Writes to the encoder's own box rather than to a child, so the path stays as it is.
class XPCSingleValueContainer {
 public:
  XPCSingleValueContainer(XPCBoxRef storage, XPCCodingPath codingPath)
      : storage(std::move(storage)), codingPath(std::move(codingPath)) {}

  template <class T>
  void encode(const T& value) {
    if constexpr (xpc_detail::Scalar<T>) {
      // Replaces whatever the box holds.
      storage->object = xpc_detail::scalar(value);
    } else {
      // Hands the same box on, so the value's own encoding fills it directly.
      XPCEncoderImpl(storage, codingPath).encode(value);
    }
  }
  // Writes nothing: the box stays empty.
  void encodeNil() {}

  XPCBoxRef storage;
  XPCCodingPath codingPath;
};

// Picks the first branch that fits the static type, so their order matters. Branches that fill the
// box directly come first; optionals, lists, maps and records recurse, and what is left goes to
// its XPCCoding specialisation.
template <class T>
void XPCEncoderImpl::encode(const T& value) {
  if constexpr (std::is_same_v<T, Bytes>) {
    // Tested ahead of lists, so a byte string is written as one data object, not element by
    // element.
    storage->object = vnp::xpc::Data::create(value);
  } else if constexpr (xpc_detail::UUIDLike<T>) {
    storage->object = vnp::xpc::UUID::create(value.bytes());
  } else if constexpr (xpc_detail::Scalar<T>) {
    singleValueContainer().encode(value);
  } else if constexpr (coding::IsOptional<T>::value) {
    if (value) {
      encode(*value);
    } else {
      // Leaves the box empty, and the holder decides what that means: a list appends a null, while
      // a dictionary entry or a top-level value throws.
      singleValueContainer().encodeNil();
    }
  } else if constexpr (coding::IsList<T>::value) {
    // Asked for before the loop, so an empty list still yields an empty array instead of an empty
    // box.
    auto list = unkeyedContainer();
    for (const auto& element : value) list.encode(element);
  } else if constexpr (coding::IsTextMap<T>::value) {
    auto keyed = container();
    for (const auto& [key, element] : value) keyed.encode(element, key);
  } else if constexpr (coding::Record<T, XPCKeyedContainer>) {
    // Likewise, a record whose members are all absent optionals becomes an empty dictionary.
    auto keyed = container();
    T::codingFields(keyed, value);
  } else {
    static_assert(!std::is_same_v<T, XPCValue>, "XPCValue is only decoded");
    XPCCoding<T>::encode(*this, value);
  }
}

// Encodes one value into one XPC object. Stateless: make one per call.
class XPCEncoder {
 public:
  template <class T>
  vnp::xpc::ObjectRef encode(const T& value) const {
    // A fresh box and an empty path for each call, so calls share nothing.
    auto box = std::make_shared<XPCBox>();
    XPCEncoderImpl(box, {}).encode(value);
    // At the top level there is no parent to leave a key out or hold a null, so an absent optional
    // is an error.
    if (!box->object) xpc_detail::nothingEncoded({}, typeid(T), "Value did not encode any XPC object");
    return box->object;
  }
};

}  // namespace vn
