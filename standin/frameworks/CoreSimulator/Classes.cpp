// The classes this framework registers when it is loaded.
#include <memory>

#include "standin/frameworks/CoreSimulator/DeviceSet.h"
#include "standin/frameworks/CoreSimulator/ServiceContext.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimServiceContext.h"
#include "vnp/objc/Exception.h"
#include "vnp/objc/Runtime.h"

namespace vnsim::coresimulator {

namespace {

class SimServiceContextClass final : public vnp::cs::SimServiceContextClass {
 public:
  SimServiceContextClass() : vnp::cs::SimServiceContextClass("SimServiceContext") {}

  // Forwards to ServiceContext::shared, which gets the caller's error pointer as it came.
  std::shared_ptr<vnp::cs::SimServiceContext> sharedServiceContextForDeveloperDir(const std::string& developerDir,
                                                                                  vnp::fnd::ErrorRef* error) override {
    return ServiceContext::shared(developerDir, error);
  }
  // Selectors match by their exact text, colons included; a class method added above has to be
  // named here too, or callers that ask first will not find it.
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "sharedServiceContextForDeveloperDir:error:";
  }
};

class SimDeviceSetClass final : public vnp::cs::SimDeviceSetClass {
 public:
  SimDeviceSetClass() : vnp::cs::SimDeviceSetClass("SimDeviceSet") {}

  std::optional<std::string> defaultSetPath() override { return DeviceSet::defaultPath(); }
  std::shared_ptr<vnp::cs::SimDeviceSet> defaultSet() override {
    // This accessor has no error parameter, so the reason for a failed open is dropped here.
    return DeviceSet::open(DeviceSet::defaultPath(), nullptr);
  }
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "defaultSetPath" || selector == "defaultSet";
  }
};

// Devices, device types and runtimes come from sets and service contexts; bare ones would
// name nothing.
class UnmakeableClass final : public vnp::objc::Class {
 public:
  using Class::Class;
  // Throws instead of returning null, with the registered name in the text: for SimDevice it
  // starts "-[SimDevice init]: unavailable".
  std::shared_ptr<vnp::objc::Object> newInstance() override {
    throw vnp::objc::Exception(
        "NSInvalidArgumentException",
        "-[" + name() + " init]: unavailable, obtain instances from a device set or service context");
  }
};

// These constants have static storage, so their constructors run when the library is loaded,
// before a caller can look a class up.
const vnp::objc::ClassRegistration serviceContext{std::make_shared<SimServiceContextClass>()};
const vnp::objc::ClassRegistration deviceSet{std::make_shared<SimDeviceSetClass>()};
// The next three share one C++ class and differ only in the name given to its inherited
// constructor.
const vnp::objc::ClassRegistration device{std::make_shared<UnmakeableClass>("SimDevice")};
const vnp::objc::ClassRegistration deviceType{std::make_shared<UnmakeableClass>("SimDeviceType")};
const vnp::objc::ClassRegistration runtime{std::make_shared<UnmakeableClass>("SimRuntime")};

}  // namespace

}  // namespace vnsim::coresimulator
