#include "VnSimulatorControl/Frameworks/ObjCRuntimeClass.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

std::string describe(const ObjCRuntimeClassError::Case& errorCase) {
  using E = ObjCRuntimeClassError;
  return std::visit(
      Overloaded{
          [](const E::AllocationFailed& c) { return "An instance of " + c.className + " could not be allocated"; },
          [](const E::InitializerRaised& c) { return "The initializer of " + c.className + " raised"; },
          [](const E::InitializerReturnedNil& c) { return "The initializer of " + c.className + " returned nil"; },
      },
      errorCase);
}

}  // namespace

ObjCRuntimeClassError::ObjCRuntimeClassError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

ObjCRuntimeClassError ObjCRuntimeClassError::allocationFailed(std::string className) {
  return ObjCRuntimeClassError(AllocationFailed{std::move(className)});
}

ObjCRuntimeClassError ObjCRuntimeClassError::initializerRaised(std::string className, std::exception_ptr underlying) {
  return ObjCRuntimeClassError(InitializerRaised{std::move(className)}, std::move(underlying));
}

ObjCRuntimeClassError ObjCRuntimeClassError::initializerReturnedNil(std::string className) {
  return ObjCRuntimeClassError(InitializerReturnedNil{std::move(className)});
}

std::optional<ObjCRuntimeClass> ObjCRuntimeClass::named(std::string_view name) {
  std::shared_ptr<vnp::objc::Class> cls = vnp::objc::lookUpClass(name);
  if (!cls) return std::nullopt;
  return ObjCRuntimeClass(std::move(cls));
}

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
    if (error.domain() != VnObjCExceptionGuard::kErrorDomain) throw;
    throw ObjCRuntimeClassError::initializerRaised(name_, std::current_exception());
  }
  if (!result) throw ObjCRuntimeClassError::initializerReturnedNil(name_);
  return result;
}

}  // namespace vn
