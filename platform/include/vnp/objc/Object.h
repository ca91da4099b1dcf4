// The object runtime's base types. Platform objects are shared_ptrs to classes derived from
// Object; a protocol is an abstract class derived from it, and conformance is a dynamic cast
// (see as() in vnp/objc/Runtime.h). Every class here keeps its key function in libvnplatform,
// so type information and exceptions are one across the frameworks loaded at run time; protocols
// declared in other facade headers do the same (a destructor declared in the header, defined in
// platform/linux).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vnp::objc {

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // Whether the object implements the selector (for instance "lookup:error:"). Optional
  // operations of a protocol are called only when this answers true.
  virtual bool respondsToSelector(std::string_view selector) const;
  // The name of the object's class, as the runtime reports it.
  virtual std::string className() const;
  virtual std::string description() const;
  // Sends a selector that takes no argument and answers an object, for optional selectors found
  // with respondsToSelector. Raises the unrecognised-selector exception unless overridden.
  virtual std::shared_ptr<Object> performSelector(std::string_view selector);

  // Raises the runtime's NSInvalidArgumentException for a selector the object does not implement.
  [[noreturn]] void doesNotRecognizeSelector(std::string_view selector) const;
};

// A string as an object, where the platform answers "some object" that callers test for a string.
class String final : public Object {
 public:
  explicit String(std::string value) : value_(std::move(value)) {}
  ~String() override;
  const std::string& value() const { return value_; }
  std::string className() const override { return "NSString"; }
  std::string description() const override { return value_; }

 private:
  std::string value_;
};

// A class object: registered under its name, it answers class methods and makes instances.
// Frameworks derive from it (or from a protocol's class type) and register one object per class.
class Class : public Object {
 public:
  explicit Class(std::string name);
  ~Class() override;

  const std::string& name() const { return name_; }
  std::string className() const override { return name_; }
  std::string description() const override { return name_; }

  // The path of the image the class was loaded from, as its loader named it; empty for classes
  // of the program itself. Set when the class is registered.
  const std::string& imagePath() const { return imagePath_; }

  // A new instance, as alloc/init would give it; null when the class gives none. Classes whose
  // instances must not be made directly raise instead.
  virtual std::shared_ptr<Object> newInstance();

 private:
  friend bool registerClass(std::shared_ptr<Class> cls);
  std::string name_;
  std::string imagePath_;
};

}  // namespace vnp::objc
