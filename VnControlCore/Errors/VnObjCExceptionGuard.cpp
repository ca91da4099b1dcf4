/*
 * Runs a block and turns an Objective-C exception it raises into an error value. tryBlock()
 * catches that exception type alone, and errorFromException() packs what the exception carries
 * into the error's dictionary.
 */
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"

#include <memory>

namespace vn {

bool VnObjCExceptionGuard::tryBlock(const std::function<void()>& block, vnp::fnd::ErrorRef* error) {
  try {
    block();
    return true;
  } catch (const vnp::objc::Exception& exception) {
    if (error) *error = std::make_shared<const vnp::fnd::Error>(errorFromException(exception));
    return false;
  }
}

vnp::fnd::Error VnObjCExceptionGuard::errorFromException(const vnp::objc::Exception& exception) {
  vnp::cf::Dict userInfo;
  // The description is set even without a reason; the keys below appear only when the exception
  // has the value.
  userInfo[vnp::fnd::kLocalizedDescriptionKey] = exception.reason().value_or(kUnknownReason);
  if (exception.name()) userInfo[kExceptionNameKey] = *exception.name();
  if (exception.userInfo()) userInfo[kExceptionUserInfoKey] = *exception.userInfo();
  if (const auto& symbols = exception.callStackSymbols()) {
    vnp::cf::Array list(symbols->begin(), symbols->end());
    userInfo[kCallStackSymbolsKey] = std::move(list);
  }
  return vnp::fnd::Error(kErrorDomain, 0, std::move(userInfo));
}

}  // namespace vn
