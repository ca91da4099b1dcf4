#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

XPCDecodingError::XPCDecodingError(Case errorCase, XPCCodingContext context)
    : Error(context.debugDescription), case_(std::move(errorCase)), context_(std::move(context)) {}

XPCDecodingError XPCDecodingError::typeMismatch(std::string requestedType, XPCCodingContext context) {
  return XPCDecodingError(TypeMismatch{std::move(requestedType)}, std::move(context));
}

XPCDecodingError XPCDecodingError::valueNotFound(std::string requestedType, XPCCodingContext context) {
  return XPCDecodingError(ValueNotFound{std::move(requestedType)}, std::move(context));
}

XPCDecodingError XPCDecodingError::keyNotFound(XPCCodingKey key, XPCCodingContext context) {
  return XPCDecodingError(KeyNotFound{std::move(key)}, std::move(context));
}

XPCDecodingError XPCDecodingError::dataCorrupted(XPCCodingContext context) {
  return XPCDecodingError(DataCorrupted{}, std::move(context));
}

XPCEncodingError::XPCEncodingError(std::string value, XPCCodingContext context)
    : Error(context.debugDescription), value_(std::move(value)), context_(std::move(context)) {}

XPCEncodingError::~XPCEncodingError() = default;

XPCEncodingError XPCEncodingError::invalidValue(std::string value, XPCCodingContext context) {
  return {std::move(value), std::move(context)};
}

}  // namespace vn
