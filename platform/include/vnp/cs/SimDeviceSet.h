// A device set: a directory of devices, the user's default one or one at a custom path.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnp/cs/SimDevice.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/UUID.h"
#include "vnp/objc/Object.h"

namespace vnp::cs {

class SimDeviceType;
class SimRuntime;

// Called once, on the queue given with the call: the device, or an error.
using DeviceCompletion = std::function<void(fnd::ErrorRef error, std::shared_ptr<SimDevice> device)>;

class SimDeviceSet : public objc::Object {
 public:
  ~SimDeviceSet() override;

  // The set's directory (a real host path).
  virtual std::optional<std::string> setPath() const = 0;
  // Every device of the set, available or not.
  virtual std::map<fnd::UUID, std::shared_ptr<SimDevice>> devicesByUDID() const = 0;
  // The devices whose type and runtime are installed, ordered by UDID.
  virtual std::vector<std::shared_ptr<SimDevice>> availableDevices() const = 0;
  // The set's notification manager (conforms to SimDeviceNotifier); its notifications carry the
  // device under "device".
  virtual std::shared_ptr<objc::Object> notificationManager() const = 0;

  // Makes a new device; it passes through Creating and ends Shutdown.
  virtual void createDeviceAsyncWithType(const std::shared_ptr<SimDeviceType>& deviceType,
                                         const std::shared_ptr<SimRuntime>& runtime, const std::string& name,
                                         dispatch::Queue completionQueue, DeviceCompletion completion) = 0;
  // Copies a shut-down device, data included, under a new UDID into the destination set.
  virtual void cloneDeviceAsync(const std::shared_ptr<SimDevice>& device, const std::string& name,
                                const std::shared_ptr<SimDeviceSet>& toSet, dispatch::Queue completionQueue,
                                DeviceCompletion completion) = 0;
  // Removes a device and everything it holds.
  virtual void deleteDeviceAsync(const std::shared_ptr<SimDevice>& device, dispatch::Queue completionQueue,
                                 Completion completion) = 0;
};

// The class object registered as "SimDeviceSet".
class SimDeviceSetClass : public objc::Class {
 public:
  using Class::Class;
  ~SimDeviceSetClass() override;

  // The path of the user's default set.
  virtual std::optional<std::string> defaultSetPath() = 0;
  // The user's default set; null when it cannot be opened.
  virtual std::shared_ptr<SimDeviceSet> defaultSet() = 0;
};

}  // namespace vnp::cs
