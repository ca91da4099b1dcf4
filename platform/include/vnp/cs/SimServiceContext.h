// The simulator service of one developer directory: the device types and runtimes it offers
// and the device sets it opens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vnp/fnd/Error.h"
#include "vnp/objc/Object.h"

namespace vnp::cs {

class SimDeviceSet;
class SimDeviceType;
class SimRuntime;

class SimServiceContext : public objc::Object {
 public:
  ~SimServiceContext() override;

  virtual std::string developerDir() const = 0;
  virtual std::vector<std::shared_ptr<SimDeviceType>> supportedDeviceTypes() const = 0;
  virtual std::vector<std::shared_ptr<SimRuntime>> supportedRuntimes() const = 0;
  // The user's default set; null and an error when it cannot be opened.
  virtual std::shared_ptr<SimDeviceSet> defaultDeviceSetWithError(fnd::ErrorRef* error) = 0;
  // The set at an absolute path (made when missing); null and an error when it cannot be opened.
  // One set object per path for the life of the context.
  virtual std::shared_ptr<SimDeviceSet> deviceSetWithPath(const std::string& path, fnd::ErrorRef* error) = 0;
};

// The class object registered as "SimServiceContext".
class SimServiceContextClass : public objc::Class {
 public:
  using Class::Class;
  ~SimServiceContextClass() override;

  // One context per developer directory for the life of the process; null and an error when the
  // directory holds no usable developer tools.
  virtual std::shared_ptr<SimServiceContext> sharedServiceContextForDeveloperDir(const std::string& developerDir,
                                                                                 fnd::ErrorRef* error) = 0;
};

}  // namespace vnp::cs
