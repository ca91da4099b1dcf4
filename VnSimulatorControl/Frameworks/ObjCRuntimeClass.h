// A class of the platform's object runtime found by name (classes of frameworks loaded at run
// time), and instances of it made with the initializer's exceptions turned into errors.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "vnp/objc/Object.h"

namespace vn {

struct ObjCRuntimeClassErrorCases {
  struct AllocationFailed {
    std::string className;
  };
  // The platform exception, as the guard's error, is the underlying error.
  struct InitializerRaised {
    std::string className;
    std::exception_ptr underlying;
  };
  struct InitializerReturnedNil {
    std::string className;
  };
  using Case = std::variant<AllocationFailed, InitializerRaised, InitializerReturnedNil>;

  static std::string describe(const Case& value);
};

class ObjCRuntimeClassError : public CaseError<ObjCRuntimeClassErrorCases> {
 public:
  using CaseError::CaseError;
};

class ObjCRuntimeClass {
 public:
  // The loaded class of that name; no value when none is loaded.
  static std::optional<ObjCRuntimeClass> named(std::string_view name);
  explicit ObjCRuntimeClass(std::shared_ptr<vnp::objc::Class> cls);

  const std::string& name() const { return name_; }
  const std::shared_ptr<vnp::objc::Class>& cls() const { return cls_; }

  // Allocates an instance, seen as T, and hands it to the initializer, whose result (not
  // necessarily the allocated object) is returned.
  template <class T>
  std::shared_ptr<vnp::objc::Object> instantiate(
      const std::function<std::shared_ptr<vnp::objc::Object>(const std::shared_ptr<T>&)>& initialize) const {
    std::shared_ptr<T> instance = std::dynamic_pointer_cast<T>(allocate());
    if (!instance) throw ObjCRuntimeClassError(ObjCRuntimeClassError::AllocationFailed{name_});
    return initializeGuarded([&] { return initialize(instance); });
  }

 private:
  // Null when the class gives no instance.
  std::shared_ptr<vnp::objc::Object> allocate() const;
  std::shared_ptr<vnp::objc::Object> initializeGuarded(
      const std::function<std::shared_ptr<vnp::objc::Object>()>& initialize) const;

  std::string name_;
  std::shared_ptr<vnp::objc::Class> cls_;
};

}  // namespace vn
