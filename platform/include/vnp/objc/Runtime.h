// The process's class table: frameworks register their classes when they are loaded, callers
// find them by name.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "vnp/objc/Object.h"

namespace vnp::objc {

// Enters a class under its name, with the image that is being loaded on this thread (none for the
// program's own classes). The first class of a name stays; a later one of the same name is refused (false).
bool registerClass(std::shared_ptr<Class> cls);

// The class of that name, or null.
std::shared_ptr<Class> lookUpClass(std::string_view name);

// Every registered class, in the order of registration.
std::vector<std::shared_ptr<Class>> registeredClasses();

// Registers a class from a static initialiser of a framework:
//   const vnp::objc::ClassRegistration simDevice{std::make_shared<SimDeviceClass>()};
struct ClassRegistration {
  explicit ClassRegistration(std::shared_ptr<Class> cls);
};

// Conformance to a protocol (or membership of a class): the object as P, or null.
template <typename P, typename T>
std::shared_ptr<P> as(const std::shared_ptr<T>& object) {
  return std::dynamic_pointer_cast<P>(object);
}

}  // namespace vnp::objc
