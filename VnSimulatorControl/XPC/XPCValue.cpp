/*
 * Copies a tree of XPC objects into XPCValue, choosing the case from each object's runtime type.
 * Arrays and dictionaries recurse with the child's index or key added to the path, and that path
 * also bounds the depth.
 */
#include "VnSimulatorControl/XPC/XPCValue.h"

#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

namespace xpc = vnp::xpc;

XPCValue XPCValue::classify(const xpc::ObjectRef& object, const XPCCodingPath& codingPath) {
  // The recursion below calls classify directly and not through a decoder, so the limit has to be
  // tested here at every level.
  if (codingPath.size() > xpcMaximumDecodingDepth) {
    throw XPCDecodingError(XPCDecodingError::DataCorrupted{
        {codingPath, "Nesting deeper than " + std::to_string(xpcMaximumDecodingDepth) + " levels"}});
  }
  // An empty reference is taken as null here, while the typed readers reject it.
  if (!object) return null();
  switch (object->type()) {
    case xpc::Type::Bool:
      return boolean(xpc::as<xpc::Bool>(object)->value());
    case xpc::Type::Int64:
      return int64(xpc::as<xpc::Int64>(object)->value());
    case xpc::Type::UInt64:
      // Kept apart from int64: a signed 5 and an unsigned 5 are different cases and compare
      // unequal.
      return uint64(xpc::as<xpc::UInt64>(object)->value());
    case xpc::Type::Double:
      return double_(xpc::as<xpc::Double>(object)->value());
    case xpc::Type::String: {
      const auto& bytes = xpc::as<xpc::String>(object)->bytes();
      return string(decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
    case xpc::Type::Data:
      return data(xpc::as<xpc::Data>(object)->bytes());
    case xpc::Type::UUID:
      return uuid(xpc::as<xpc::UUID>(object)->bytes());
    case xpc::Type::Null:
      return null();
    case xpc::Type::Array: {
      Array elements;
      const auto& source = xpc::as<xpc::Array>(object)->elements();
      elements.reserve(source.size());
      for (std::size_t i = 0; i < source.size(); ++i) {
        elements.push_back(classify(source[i], appending(codingPath, XPCIndexKey(static_cast<std::int64_t>(i)))));
      }
      return array(std::move(elements));
    }
    case xpc::Type::Dictionary: {
      Dictionary entries;
      for (const auto& [key, value] : xpc::as<xpc::Dictionary>(object)->entries()) {
        entries.insert_or_assign(key, classify(value, appending(codingPath, key)));
      }
      return dictionary(std::move(entries));
    }
    // Kinds without a case of their own keep only their type name, so an unfamiliar object does
    // not make the whole tree fail.
    default:
      return other(object->typeName());
  }
}

}  // namespace vn
