// An operating system that devices boot (iOS 18.2 ...).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "vnp/objc/Object.h"

namespace vnp::cs {

class SimDeviceType;

class SimRuntime : public objc::Object {
 public:
  ~SimRuntime() override;

  virtual std::optional<std::string> identifier() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> versionString() const = 0;
  virtual std::optional<std::string> buildVersionString() const = 0;
  // Whether devices can be created on and booted with this runtime.
  virtual bool available() const = 0;
  virtual bool supportsDeviceType(const std::shared_ptr<SimDeviceType>& deviceType) const = 0;
  // The runtime's root file system (a real host path).
  virtual std::optional<std::string> root() const = 0;
};

}  // namespace vnp::cs
