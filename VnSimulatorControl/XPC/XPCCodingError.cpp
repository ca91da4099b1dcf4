/*
 * Gives every decoding failure one way to its context and text, whichever case it holds, and
 * builds encoding failures.
 */
#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

std::string XPCDecodingErrorCases::describe(const Case& value) {
  return std::visit([](const auto& c) { return c.context.debugDescription; }, value);
}

const XPCCodingContext& XPCDecodingError::context() const {
  return std::visit([](const auto& c) -> const XPCCodingContext& { return c.context; }, value());
}

// The base takes its message from the context before the context is moved into its member.
XPCEncodingError::XPCEncodingError(std::string value, XPCCodingContext context)
    : Error(context.debugDescription), value_(std::move(value)), context_(std::move(context)) {}

XPCEncodingError::~XPCEncodingError() = default;

}  // namespace vn
