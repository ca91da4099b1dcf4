#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

XPCDecodingError::XPCDecodingError(Case errorCase, XPCCodingContext context)
    : Error(context.debugDescription), case_(std::move(errorCase)), context_(std::move(context)) {}

XPCEncodingError::XPCEncodingError(std::string value, XPCCodingContext context)
    : Error(context.debugDescription), value_(std::move(value)), context_(std::move(context)) {}

XPCEncodingError::~XPCEncodingError() = default;

}  // namespace vn
