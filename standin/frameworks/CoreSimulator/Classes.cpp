// The classes this framework provides. Until devices are modelled they only answer to their
// names, which is what loading the framework checks.
#include <memory>

#include "vnp/objc/Exception.h"
#include "vnp/objc/Runtime.h"

namespace {

class SimServiceContextClass final : public vnp::objc::Class {
 public:
  SimServiceContextClass() : Class("SimServiceContext") {}
};

class SimDeviceSetClass final : public vnp::objc::Class {
 public:
  SimDeviceSetClass() : Class("SimDeviceSet") {}
};

class SimDeviceClass final : public vnp::objc::Class {
 public:
  SimDeviceClass() : Class("SimDevice") {}

  // Devices belong to a device set, which makes them; a bare one would name no device.
  std::shared_ptr<vnp::objc::Object> newInstance() override {
    throw vnp::objc::Exception("NSInvalidArgumentException",
                               "-[SimDevice init]: unavailable, devices are obtained from their device set");
  }
};

class SimDeviceTypeClass final : public vnp::objc::Class {
 public:
  SimDeviceTypeClass() : Class("SimDeviceType") {}
};

class SimRuntimeClass final : public vnp::objc::Class {
 public:
  SimRuntimeClass() : Class("SimRuntime") {}
};

const vnp::objc::ClassRegistration serviceContext{std::make_shared<SimServiceContextClass>()};
const vnp::objc::ClassRegistration deviceSet{std::make_shared<SimDeviceSetClass>()};
const vnp::objc::ClassRegistration device{std::make_shared<SimDeviceClass>()};
const vnp::objc::ClassRegistration deviceType{std::make_shared<SimDeviceTypeClass>()};
const vnp::objc::ClassRegistration runtime{std::make_shared<SimRuntimeClass>()};

}  // namespace
