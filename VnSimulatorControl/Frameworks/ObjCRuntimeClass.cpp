/*
 * Looks up runtime classes by name and guards the two steps of making an instance. Allocation
 * reports failure as null, which the header's instantiate() turns into AllocationFailed;
 * initialization runs inside the exception guard and reports a raise and a nil result as separate
 * errors.
 */
#include "VnSimulatorControl/Frameworks/ObjCRuntimeClass.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "vnp/objc/Runtime.h"

namespace vn {

std::string ObjCRuntimeClassErrorCases::describe(const Case& errorCase) {
  using E = ObjCRuntimeClassError;
  const std::string sentence = std::visit(
      Overloaded{
          [](const E::AllocationFailed& c) { return "An instance of " + c.className + " could not be allocated"; },
          [](const E::InitializerRaised& c) { return "The initializer of " + c.className + " raised"; },
          [](const E::InitializerReturnedNil& c) { return "The initializer of " + c.className + " returned nil"; },
      },
      errorCase);
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

std::optional<ObjCRuntimeClass> ObjCRuntimeClass::named(std::string_view name) {
  std::shared_ptr<vnp::objc::Class> cls = vnp::objc::lookUpClass(name);
  if (!cls) return std::nullopt;
  return ObjCRuntimeClass(std::move(cls));
}

// The name is read before the pointer is moved from, because name_ is declared before cls_;
// swapping the two members would break this. The class must not be null.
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
    // Only the guard's own domain marks a raised platform exception. Any other error thrown by the
    // initializer passes through unchanged.
    if (error.domain() != VnObjCExceptionGuard::kErrorDomain) throw;
    throw ObjCRuntimeClassError(ObjCRuntimeClassError::InitializerRaised{name_, std::current_exception()});
  }
  // Checked outside the try block, so a nil result is never mistaken for a raise.
  if (!result) throw ObjCRuntimeClassError(ObjCRuntimeClassError::InitializerReturnedNil{name_});
  return result;
}

}  // namespace vn
