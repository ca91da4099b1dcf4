/*
 * Carries a platform exception's name, reason, user info and call stack, each of which may be
 * absent, as a C++ exception.
 */
#include "vnp/objc/Exception.h"

namespace vnp::objc {

Exception::Exception(std::optional<std::string> name, std::optional<std::string> reason,
                     std::optional<cf::Dict> userInfo, std::optional<std::vector<std::string>> callStackSymbols)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      userInfo_(std::move(userInfo)),
      callStackSymbols_(std::move(callStackSymbols)) {}

Exception::~Exception() = default;

// The pointer may lead into reason_, so it must not outlive the exception.
const char* Exception::what() const noexcept { return reason_ ? reason_->c_str() : "Unknown platform exception"; }

}  // namespace vnp::objc
