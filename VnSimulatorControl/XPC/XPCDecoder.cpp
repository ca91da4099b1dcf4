/*
 * Turns XPC objects into typed values and throws an error naming the path when an object's kind,
 * range or text does not fit. A decoder pairs an object with its path; asked for a container, it
 * checks the object's kind and hands the path on. Containers find a child by key or position and
 * wrap it in a new decoder whose path is one step longer, which ends in a scalar reader or another
 * container. The list container keeps a cursor, so its reads follow element order, while keys can
 * be read in any order.
 */
#include "VnSimulatorControl/XPC/XPCDecoder.h"

#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

namespace xpc = vnp::xpc;

namespace {

std::string foundName(const xpc::ObjectRef& object) { return object ? object->typeName() : "null"; }

// The strict type check behind the scalar readers and containers: no conversion between kinds is
// tried, so an int64 object asked for as an unsigned integer is a mismatch even when its value
// would fit. An empty reference fails too and is reported as found "null".
template <class Kind>
std::shared_ptr<Kind> require(const xpc::ObjectRef& object, const XPCCodingPath& path, const char* kind,
                              const char* requestedType) {
  auto typed = xpc::as<Kind>(object);
  if (!typed) {
    throw XPCDecodingError(XPCDecodingError::TypeMismatch{
        requestedType, {path, std::string("Expected ") + kind + ", found " + foundName(object)}});
  }
  return typed;
}

std::string indexMessage(std::int64_t index) { return "Array has no element at index " + std::to_string(index); }

}  // namespace

namespace xpc_detail {

void checkDepth(const XPCCodingPath& path) {
  // The path grows by one key per level, so its length is the depth: 256 keys still pass and 257
  // throw.
  if (path.size() > xpcMaximumDecodingDepth) {
    throw XPCDecodingError(XPCDecodingError::DataCorrupted{
        {path, "Nesting deeper than " + std::to_string(xpcMaximumDecodingDepth) + " levels"}});
  }
}

}  // namespace xpc_detail

bool XPCScalar::boolean(const xpc::ObjectRef& object, const XPCCodingPath& path) {
  return require<xpc::Bool>(object, path, "bool", "Bool")->value();
}

std::string XPCScalar::string(const xpc::ObjectRef& object, const XPCCodingPath& path) {
  const auto& bytes = require<xpc::String>(object, path, "string", "String")->bytes();
  // A typed string must be exact, so bad bytes fail here, whereas XPCValue::classify replaces
  // them.
  if (!isValidUTF8(bytes)) throw XPCDecodingError(XPCDecodingError::DataCorrupted{{path, "String is not valid UTF-8"}});
  return bytes;
}

double XPCScalar::double_(const xpc::ObjectRef& object, const XPCCodingPath& path) {
  return require<xpc::Double>(object, path, "double", "Double")->value();
}

// The encoder widens floats to XPC doubles, so a double is what is required here; only the error
// text says Float.
float XPCScalar::float_(const xpc::ObjectRef& object, const XPCCodingPath& path) {
  return static_cast<float>(require<xpc::Double>(object, path, "double", "Float")->value());
}

std::int64_t XPCScalar::int64(const xpc::ObjectRef& object, const XPCCodingPath& path, std::int64_t min,
                              std::int64_t max, const char* typeName) {
  auto value = require<xpc::Int64>(object, path, "int64", typeName)->value();
  // Checked at full width before XPCScalar::read narrows the result. Asked for as Int8, 300 is
  // above 127 and throws "300 does not fit in Int8" rather than wrapping to 44.
  if (value < min || value > max) {
    throw XPCDecodingError(
        XPCDecodingError::DataCorrupted{{path, std::to_string(value) + " does not fit in " + typeName}});
  }
  return value;
}

std::uint64_t XPCScalar::uint64(const xpc::ObjectRef& object, const XPCCodingPath& path, std::uint64_t max,
                                const char* typeName) {
  auto value = require<xpc::UInt64>(object, path, "uint64", typeName)->value();
  if (value > max)
    throw XPCDecodingError(
        XPCDecodingError::DataCorrupted{{path, std::to_string(value) + " does not fit in " + typeName}});
  return value;
}

Bytes XPCScalar::data(const xpc::ObjectRef& object, const XPCCodingPath& path) {
  return require<xpc::Data>(object, path, "data", "Data")->bytes();
}

XPCValue::UUIDBytes XPCScalar::uuid(const xpc::ObjectRef& object, const XPCCodingPath& path) {
  return require<xpc::UUID>(object, path, "uuid", "UUID")->bytes();
}

XPCKeyedDecodingContainer XPCDecoderImpl::container() const {
  return {require<xpc::Dictionary>(object, codingPath, "dictionary", "Dictionary"), codingPath};
}

XPCUnkeyedDecodingContainer XPCDecoderImpl::unkeyedContainer() const {
  return {require<xpc::Array>(object, codingPath, "array", "Array"), codingPath};
}

XPCSingleValueDecodingContainer XPCDecoderImpl::singleValueContainer() const { return {object, codingPath}; }

// The one lookup behind the keyed reads. A missing key is reported at the dictionary's own path,
// with the key carried separately in the error; a found value gets the path extended by the key.
XPCDecoderImpl XPCKeyedDecodingContainer::decoderFor(std::string_view key) const {
  auto value = dictionary->value(key);
  if (!value) {
    throw XPCDecodingError(XPCDecodingError::KeyNotFound{{std::string(key), std::nullopt},
                                                         {codingPath, "Missing key " + std::string(key)}});
  }
  return {value, appending(codingPath, key)};
}

bool XPCKeyedDecodingContainer::decodeNil(std::string_view key) const {
  // Called only for its throw on a missing key; the decoder it returns is dropped.
  decoderFor(key);
  return false;
}

std::vector<std::string> XPCKeyedDecodingContainer::allKeys() const {
  std::vector<std::string> keys;
  keys.reserve(dictionary->count());
  for (const auto& entry : dictionary->entries()) keys.push_back(entry.first);
  return keys;
}

XPCKeyedDecodingContainer XPCKeyedDecodingContainer::nestedContainer(std::string_view key) const {
  return decoderFor(key).container();
}

XPCUnkeyedDecodingContainer XPCKeyedDecodingContainer::nestedUnkeyedContainer(std::string_view key) const {
  return decoderFor(key).unkeyedContainer();
}

XPCDecoderImpl XPCUnkeyedDecodingContainer::nextDecoder() {
  // Built before the cursor moves, so the path names the element being read. On an empty list the
  // error path ends in "Index 0".
  auto path = appending(codingPath, XPCIndexKey(currentIndex));
  if (isAtEnd())
    throw XPCDecodingError(XPCDecodingError::ValueNotFound{"Any", {std::move(path), indexMessage(currentIndex)}});
  auto element = array->at(static_cast<std::size_t>(currentIndex));
  // The cursor advances before the caller decodes the element, so an element that then fails to
  // decode has still been consumed.
  ++currentIndex;
  return {element, std::move(path)};
}

bool XPCUnkeyedDecodingContainer::decodeNil() {
  if (isAtEnd()) {
    throw XPCDecodingError(XPCDecodingError::ValueNotFound{
        "Optional", {appending(codingPath, XPCIndexKey(currentIndex)), indexMessage(currentIndex)}});
  }
  // Only a null moves the cursor. For any other element it stays put, so the next decode reads
  // that same element.
  if (array->at(static_cast<std::size_t>(currentIndex))->type() != xpc::Type::Null) return false;
  ++currentIndex;
  return true;
}

XPCKeyedDecodingContainer XPCUnkeyedDecodingContainer::nestedContainer() { return nextDecoder().container(); }

XPCUnkeyedDecodingContainer XPCUnkeyedDecodingContainer::nestedUnkeyedContainer() {
  return nextDecoder().unkeyedContainer();
}

}  // namespace vn
