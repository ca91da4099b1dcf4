/*
 * Finds Objective-C classes by name at run time and makes instances of them in two steps,
 * allocation and then a guarded initializer. Objective-C exceptions do not leave either step as
 * they are: allocate() answers with null, while initializeGuarded() throws an
 * ObjCRuntimeClassError that names the class.
 */
#include "VnSimulatorControl/Utility/ObjCRuntimeClass.h"

#include "VnControlCore/Utility/VnObjCExceptionGuard.h"
#include "vnp/objc/Runtime.h"

namespace vn {

ObjCRuntimeClassError::ObjCRuntimeClassError(Case errorCase, std::string className, std::string description)
    : Error(std::move(description)), case_(errorCase), className_(std::move(className)) {}

ObjCRuntimeClassError::~ObjCRuntimeClassError() = default;

ObjCRuntimeClassError ObjCRuntimeClassError::allocationFailed(std::string className) {
  // The text is built before the call because className is moved from in the argument list, whose
  // evaluation order is unspecified. The other factories do the same.
  std::string text = "An instance of " + className + " could not be allocated";
  return ObjCRuntimeClassError(Case::allocationFailed, std::move(className), std::move(text));
}

ObjCRuntimeClassError ObjCRuntimeClassError::initializerRaised(std::string className,
                                                               const std::exception& underlying) {
  std::string text = "The initializer of " + className + " raised: " + errorText(underlying);
  return ObjCRuntimeClassError(Case::initializerRaised, std::move(className), std::move(text));
}

ObjCRuntimeClassError ObjCRuntimeClassError::initializerReturnedNil(std::string className) {
  std::string text = "The initializer of " + className + " returned nil";
  return ObjCRuntimeClassError(Case::initializerReturnedNil, std::move(className), std::move(text));
}

// An unknown class is an ordinary empty result, not an error.
std::optional<ObjCRuntimeClass> ObjCRuntimeClass::named(std::string_view name) {
  std::shared_ptr<vnp::objc::Class> cls = vnp::objc::lookUpClass(name);
  if (!cls) return std::nullopt;
  return ObjCRuntimeClass(std::move(cls));
}

// The name must be read before cls is moved away. Members are initialized in declaration order, so
// name_ has to stay declared ahead of cls_.
ObjCRuntimeClass::ObjCRuntimeClass(std::shared_ptr<vnp::objc::Class> cls) : name_(cls->name()), cls_(std::move(cls)) {}

std::shared_ptr<vnp::objc::Object> ObjCRuntimeClass::allocate() const {
  // A class whose instances must not be made directly raises; that is a failed allocation too.
  try {
    return cls_->newInstance();
  } catch (const vnp::objc::Exception&) {
    return nullptr;
  }
}

std::shared_ptr<vnp::objc::Object> ObjCRuntimeClass::initializeGuarded(
    const std::function<std::shared_ptr<vnp::objc::Object>()>& initialize) const {
  std::shared_ptr<vnp::objc::Object> result;
  try {
    result = VnObjCExceptionGuard::guarded(initialize);
  } catch (const vnp::fnd::Error& error) {
    // Only errors in the guard's own domain stand for a raised exception; others are rethrown
    // unchanged.
    if (error.domain() != VnObjCExceptionGuard::kErrorDomain) throw;
    throw ObjCRuntimeClassError::initializerRaised(name_, error);
  }
  // Tested outside the try, so an initializer that returns nil is reported apart from one that
  // raises.
  if (!result) throw ObjCRuntimeClassError::initializerReturnedNil(name_);
  return result;
}

}  // namespace vn
