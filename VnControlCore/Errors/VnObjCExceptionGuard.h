// Runs code that calls into the platform's frameworks and turns the exceptions they raise into
// ordinary errors, so a misbehaving private class reports a failure instead of ending the process.
#pragma once

#include <functional>
#include <utility>

#include "vnp/fnd/Error.h"
#include "vnp/objc/Exception.h"

namespace vn {

class VnObjCExceptionGuard {
 public:
  static constexpr const char* kErrorDomain = "com.quorvel.VnObjCExceptionGuard";
  static constexpr const char* kExceptionNameKey = "VnObjCExceptionGuardExceptionName";
  static constexpr const char* kExceptionUserInfoKey = "VnObjCExceptionGuardExceptionUserInfo";
  static constexpr const char* kCallStackSymbolsKey = "VnObjCExceptionGuardCallStackSymbols";
  static constexpr const char* kUnknownReason = "Unknown Objective-C exception";

  // True when the block ran to its end. On a platform exception, false, with the error stored in
  // `error` when one is given. Any other exception passes through.
  static bool tryBlock(const std::function<void()>& block, vnp::fnd::ErrorRef* error);

  static vnp::fnd::Error errorFromException(const vnp::objc::Exception& exception);

  // The body's value; a platform exception becomes the guard's error, the body's own errors pass
  // through unchanged.
  template <typename Body>
  static decltype(auto) guarded(Body&& body) {
    try {
      return std::invoke(std::forward<Body>(body));
    } catch (const vnp::objc::Exception& exception) {
      throw errorFromException(exception);
    }
  }
};

}  // namespace vn
