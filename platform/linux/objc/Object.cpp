/*
 * Gives objects their default answers to dynamic messages. No selector is recognised here, so
 * performSelector ends in doesNotRecognizeSelector, which throws with the class, the selector and
 * the address in its text. The class name comes from the C++ dynamic type, so a subclass is named
 * without overriding anything.
 */
#include "vnp/objc/Object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "vnp/objc/Exception.h"

namespace vnp::objc {

Object::~Object() = default;

bool Object::respondsToSelector(std::string_view) const { return false; }

std::string Object::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // A failed demangling falls back to the mangled name; free accepts the null pointer that comes
  // with it.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  // Only the part after the last "::" stays: "a::b::Widget" becomes "Widget".
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

std::string Object::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + className() + ": " + address + ">";
}

std::shared_ptr<Object> Object::performSelector(std::string_view selector) { doesNotRecognizeSelector(selector); }

String::~String() = default;

void Object::doesNotRecognizeSelector(std::string_view selector) const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  throw Exception("NSInvalidArgumentException", "-[" + className() + " " + std::string(selector) +
                                                    "]: unrecognized selector sent to instance " + address);
}

Class::Class(std::string name) : name_(std::move(name)) {}

Class::~Class() = default;

std::shared_ptr<Object> Class::newInstance() { return nullptr; }

}  // namespace vnp::objc
