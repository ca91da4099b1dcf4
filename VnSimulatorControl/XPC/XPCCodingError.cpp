#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

XPCDecodingError::XPCDecodingError(Case errorCase, XPCCodingContext context, std::string requestedType,
                                   std::optional<XPCCodingKey> key)
    : Error(context.debugDescription),
      case_(errorCase),
      context_(std::move(context)),
      requestedType_(std::move(requestedType)),
      key_(std::move(key)) {}

XPCDecodingError::~XPCDecodingError() = default;

XPCDecodingError XPCDecodingError::typeMismatch(std::string requestedType, XPCCodingContext context) {
  return {Case::typeMismatch, std::move(context), std::move(requestedType), std::nullopt};
}

XPCDecodingError XPCDecodingError::valueNotFound(std::string requestedType, XPCCodingContext context) {
  return {Case::valueNotFound, std::move(context), std::move(requestedType), std::nullopt};
}

XPCDecodingError XPCDecodingError::keyNotFound(XPCCodingKey key, XPCCodingContext context) {
  return {Case::keyNotFound, std::move(context), {}, std::move(key)};
}

XPCDecodingError XPCDecodingError::dataCorrupted(XPCCodingContext context) {
  return {Case::dataCorrupted, std::move(context), {}, std::nullopt};
}

XPCEncodingError::XPCEncodingError(std::string value, XPCCodingContext context)
    : Error(context.debugDescription), value_(std::move(value)), context_(std::move(context)) {}

XPCEncodingError::~XPCEncodingError() = default;

XPCEncodingError XPCEncodingError::invalidValue(std::string value, XPCCodingContext context) {
  return {std::move(value), std::move(context)};
}

}  // namespace vn
