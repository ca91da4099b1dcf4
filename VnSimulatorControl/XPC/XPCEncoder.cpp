/*
 * Builds the XPC objects that encoders and their containers write into. An encoder's box starts
 * empty, and the first container request fills it with a dictionary or an array that later
 * requests of the same kind share. Nested containers skip the box: the new object goes straight
 * into its parent and is filled afterwards through the returned container.
 */
#include "VnSimulatorControl/XPC/XPCEncoder.h"

namespace vn {

namespace xpc = vnp::xpc;

namespace xpc_detail {

xpc::ObjectRef scalarObject(bool value) { return xpc::Bool::create(value); }
xpc::ObjectRef scalarObject(const std::string& value) { return xpc::String::create(value); }
xpc::ObjectRef scalarObject(double value) { return xpc::Double::create(value); }
xpc::ObjectRef scalarObject(std::int64_t value) { return xpc::Int64::create(value); }
xpc::ObjectRef scalarObject(std::uint64_t value) { return xpc::UInt64::create(value); }

// The name comes from std::type_info, so its spelling depends on the compiler and is fit for
// messages, not for comparison.
void nothingEncoded(const XPCCodingPath& path, const std::type_info& type, const char* description) {
  throw XPCEncodingError(type.name(), {path, description});
}

}  // namespace xpc_detail

namespace {

// The first container asked of an encoder decides what its box holds.
template <class Kind>
std::shared_ptr<Kind> boxed(XPCEncoderImpl& encoder, const char* containerName) {
  // A reference into the shared box, so an object created here is seen by whoever holds the box.
  auto& object = encoder.storage->object;
  if (!object) object = Kind::create();
  auto existing = xpc::as<Kind>(object);
  if (!existing) {
    throw XPCEncodingError(
        containerName, {encoder.codingPath, std::string("Cannot encode a ") + containerName + " container over the " +
                                                object->typeName() + " already encoded"});
  }
  return existing;
}

}  // namespace

XPCKeyedContainer XPCEncoderImpl::container() { return {boxed<xpc::Dictionary>(*this, "keyed"), codingPath}; }

XPCUnkeyedContainer XPCEncoderImpl::unkeyedContainer() { return {boxed<xpc::Array>(*this, "unkeyed"), codingPath}; }

XPCSingleValueContainer XPCEncoderImpl::singleValueContainer() { return {storage, codingPath}; }

XPCKeyedContainer XPCKeyedContainer::nestedContainer(std::string_view key) {
  auto nested = xpc::Dictionary::create();
  // Stored before anything is written to it, so a nested container that receives no entries still
  // leaves an empty dictionary under the key.
  dictionary->set(key, nested);
  return {nested, appending(codingPath, key)};
}

XPCUnkeyedContainer XPCKeyedContainer::nestedUnkeyedContainer(std::string_view key) {
  auto nested = xpc::Array::create();
  dictionary->set(key, nested);
  return {nested, appending(codingPath, key)};
}

XPCKeyedContainer XPCUnkeyedContainer::nestedContainer() {
  // Taken before the append, while the count is still the new element's position: with two
  // elements present the path ends in "Index 2".
  auto path = appending(codingPath, XPCIndexKey(static_cast<std::int64_t>(count())));
  auto nested = xpc::Dictionary::create();
  array->append(nested);
  return {nested, std::move(path)};
}

XPCUnkeyedContainer XPCUnkeyedContainer::nestedUnkeyedContainer() {
  auto path = appending(codingPath, XPCIndexKey(static_cast<std::int64_t>(count())));
  auto nested = xpc::Array::create();
  array->append(nested);
  return {nested, std::move(path)};
}

}  // namespace vn
