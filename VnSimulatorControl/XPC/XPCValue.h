// An untyped mirror of any XPC object, for reply fields whose shape is not fixed. Only the XPC
// decoder makes one: the guest protocol's coder has no form for it, so a guest message that holds
// one does not compile.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnSimulatorControl/XPC/XPCCodingKey.h"
#include "vnp/xpc/Object.h"

namespace vn {

class XPCValue {
 public:
  using UUIDBytes = std::array<std::uint8_t, 16>;
  using Array = std::vector<XPCValue>;
  using Dictionary = std::map<std::string, XPCValue>;
  // Any other XPC type (a connection, for instance), by its type name.
  struct Other {
    std::string typeName;
    bool operator==(const Other&) const = default;
  };
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Storage = std::variant<bool, std::string, std::int64_t, std::uint64_t, double, Bytes, UUIDBytes, Array,
                               Dictionary, Other, Null>;

  // null.
  XPCValue() : storage_(std::in_place_index<10>, Null{}) {}
  // Classifies the object. Strings read lossily (ill-formed UTF-8 becomes U+FFFD). Throws
  // XPCDecodingError only for a tree nested deeper than the decoder allows.
  explicit XPCValue(const vnp::xpc::ObjectRef& object) : XPCValue(classify(object, {})) {}
  // The same, for an object at a position of a decode.
  static XPCValue classify(const vnp::xpc::ObjectRef& object, const XPCCodingPath& codingPath);

  static XPCValue boolean(bool v) { return XPCValue(Storage(std::in_place_index<0>, v)); }
  static XPCValue string(std::string v) { return XPCValue(Storage(std::in_place_index<1>, std::move(v))); }
  static XPCValue int64(std::int64_t v) { return XPCValue(Storage(std::in_place_index<2>, v)); }
  static XPCValue uint64(std::uint64_t v) { return XPCValue(Storage(std::in_place_index<3>, v)); }
  static XPCValue double_(double v) { return XPCValue(Storage(std::in_place_index<4>, v)); }
  static XPCValue data(Bytes v) { return XPCValue(Storage(std::in_place_index<5>, std::move(v))); }
  static XPCValue uuid(const UUIDBytes& v) { return XPCValue(Storage(std::in_place_index<6>, v)); }
  static XPCValue array(Array v) { return XPCValue(Storage(std::in_place_index<7>, std::move(v))); }
  static XPCValue dictionary(Dictionary v) { return XPCValue(Storage(std::in_place_index<8>, std::move(v))); }
  static XPCValue other(std::string typeName) {
    return XPCValue(Storage(std::in_place_index<9>, Other{std::move(typeName)}));
  }
  static XPCValue null() { return XPCValue(Storage(std::in_place_index<10>, Null{})); }

  const Storage& storage() const { return storage_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }

  // Same case and equal payloads; a NaN equals nothing.
  bool operator==(const XPCValue& other) const { return storage_ == other.storage_; }

 private:
  explicit XPCValue(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_;
};

}  // namespace vn
