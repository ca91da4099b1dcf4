// One simulated device of a device set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/cs/SimDeviceNotifier.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/UUID.h"
#include "vnp/mach/Port.h"
#include "vnp/objc/Object.h"

namespace vnp::cs {

class SimDeviceBootInfo;
class SimDeviceSet;
class SimDeviceType;
class SimRuntime;

// Called once, on the queue given with the call: no error on success.
using Completion = std::function<void(fnd::ErrorRef error)>;

// Called once on the termination queue with the raw wait status of a spawned process.
using SpawnTerminationHandler = std::function<void(int waitStatus)>;
// Called once on the completion queue: an error, or none and the new process's identifier.
using SpawnCompletion = std::function<void(fnd::ErrorRef error, pid_t processIdentifier)>;
// Called once on the completion queue: an error, or none and the application's process identifier.
using LaunchCompletion = std::function<void(fnd::ErrorRef error, pid_t processIdentifier)>;

// The registration of a Darwin-notification observation; `invalidate` ends it (again: no effect).
class SimDarwinNotificationToken : public objc::Object {
 public:
  ~SimDarwinNotificationToken() override;
  virtual void invalidate() = 0;
};
// Called for every post of the observed name; its argument is the name.
using DarwinNotificationHandler = std::function<void(const std::optional<std::string>& name)>;
// Called once when the observation is registered: a token, an error, or (from a faulty platform)
// any mix of the two.
using DarwinObservationCompletion = std::function<void(std::shared_ptr<objc::Object> token, fnd::ErrorRef error)>;

// Boot option keys: "persist" (bool; false ties the device's life to the booting process) and
// "env" (text to text; the launch environment of the device's processes).
inline constexpr const char* kBootOptionPersist = "persist";
inline constexpr const char* kBootOptionEnvironment = "env";

class SimDevice : public objc::Object {
 public:
  ~SimDevice() override;

  virtual fnd::UUID UDID() const = 0;
  virtual std::string name() const = 0;
  // The raw state number: 0 Creating, 1 Shutdown, 2 Booting, 3 Booted, 4 ShuttingDown ...
  // Read afresh on every call.
  virtual std::uint64_t state() const = 0;
  // False when the device's type or runtime is not installed, or its record cannot be read.
  virtual bool available() const = 0;
  // Why the device cannot be used at all (its record is unreadable), else nothing.
  virtual std::optional<std::string> availabilityError() const { return std::nullopt; }
  virtual std::shared_ptr<SimDeviceType> deviceType() const = 0;
  virtual std::shared_ptr<SimRuntime> runtime() const = 0;
  // The device's data directory (a real host path).
  virtual std::optional<std::string> dataPath() const = 0;
  virtual std::shared_ptr<SimDeviceSet> deviceSet() const = 0;
  // The device's notification manager (conforms to SimDeviceNotifier).
  virtual std::shared_ptr<objc::Object> notificationManager() const = 0;
  // Devices are equal when they have the same UDID.
  virtual bool isEqual(const std::shared_ptr<objc::Object>& other) const = 0;
  virtual std::size_t hash() const = 0;

  // Boots a shut-down device; the completion runs once the device is booted or the boot failed.
  virtual void bootAsyncWithOptions(const cf::Dict& options, dispatch::Queue completionQueue,
                                    Completion completion) = 0;
  // The boot sequence of a booted device; null when there is none to report.
  virtual std::shared_ptr<SimDeviceBootInfo> bootStatus() const = 0;
  // Shuts a running device down. A device that is not running fails with SimError code 164.
  virtual void shutdownAsyncWithCompletionQueue(dispatch::Queue completionQueue, Completion completion) = 0;
  // Wipes the data of a shut-down device back to a fresh one.
  virtual void eraseContentsAndSettingsAsyncWithCompletionQueue(dispatch::Queue completionQueue,
                                                                Completion completion) = 0;
  // Opens a URL inside the booted device.
  virtual bool openURL(const std::string& url, fnd::ErrorRef* error) = 0;
  // The port name of a service the booted device vends. 0 and an error otherwise: SimError
  // kSimErrorServiceUnsupported for a service the device does not vend, kSimErrorIncorrectState
  // for a device that is not booted.
  virtual mach::port_t lookup(const std::string& service, fnd::ErrorRef* error) = 0;
  // The device's IO client (conforms to SimDeviceIOClient, vnp/cs/SimDisplay.h), or null when
  // it has none (a device that is not booted).
  virtual std::shared_ptr<objc::Object> io();

  // Optional operations: the defaults raise the unrecognized-selector exception, and
  // respondsToSelector answers for each ("spawnAsyncWithPath:options:terminationQueue:
  // terminationHandler:completionQueue:completionHandler:", "observeDarwinNotification:onQueue:
  // handler:completionHandler:", "postDarwinNotification:error:").

  // Starts a process inside the device (or beside it, options "standalone") and returns at once.
  // Options: "arguments" (texts, argv with the path first), "environment" (text to text, exactly
  // the process's), "stdout"/"stderr" (host descriptors, numbers), "standalone" (bool).
  virtual void spawnAsyncWithPath(const std::string& path, const cf::Dict& options, dispatch::Queue terminationQueue,
                                  SpawnTerminationHandler terminationHandler, dispatch::Queue completionQueue,
                                  SpawnCompletion completion);
  // Watches a Darwin notification name inside the booted device; returns at once.
  virtual void observeDarwinNotification(const std::string& name, dispatch::Queue queue,
                                         DarwinNotificationHandler handler, DarwinObservationCompletion completion);
  // Posts a Darwin notification inside the booted device.
  virtual bool postDarwinNotification(const std::string& name, fnd::ErrorRef* error);
  // Sets the state number of a Darwin notification name inside the booted device; readers of
  // the name's state see it from then on. Posting it is a separate call.
  virtual bool darwinNotificationSetState(std::uint64_t state, const std::string& name, fnd::ErrorRef* error);

  // Settings of the booted device. Each setter fills the error and answers false when the device
  // refuses (a value the platform does not take, a device that is not booted); the readers answer
  // 0 when the device cannot be asked.
  virtual bool setHardwareKeyboardEnabled(bool enabled, std::uint64_t keyboardType, fnd::ErrorRef* error);
  // 1 light, 2 dark.
  virtual bool setUIInterfaceStyle(std::int64_t style, fnd::ErrorRef* error);
  virtual std::int64_t currentUIInterfaceStyle();
  // 1 extra small ... 12 accessibility extra extra extra large.
  virtual bool setContentSizeCategory(std::int64_t category, fnd::ErrorRef* error);
  virtual std::int64_t currentContentSizeCategory();
  virtual bool setIncreaseContrastEnabled(bool enabled, fnd::ErrorRef* error);
  // 1 off, 2 on.
  virtual std::int64_t currentIncreaseContrastMode();

  // Whether the device can be used: false and an error saying why when not.
  virtual bool isAvailableWithError(fnd::ErrorRef* error);
  // The state's name ("Booted", "Shutdown" ...).
  virtual std::string stateString();

  // Installs the application bundle at the file URL's path. Options: "CFBundleIdentifier" (the
  // bundle's identifier). False and an error when the device refuses.
  virtual bool installApplication(const std::string& bundlePath, const cf::Dict& options, fnd::ErrorRef* error);
  // Applications of the device by bundle identifier, each a dictionary of its properties
  // ("CFBundleIdentifier", "Path", "ApplicationType", "DataContainer" and "GroupContainers" as
  // file URLs ...); nothing and an error when the device cannot say.
  virtual std::optional<cf::Dict> installedAppsWithError(fnd::ErrorRef* error);
  // Whether the application is installed: false and an error when it is not.
  virtual bool applicationIsInstalled(const std::string& bundleID, fnd::ErrorRef* error);
  // The application's properties (the keys of installedAppsWithError); nothing and an error.
  virtual std::optional<cf::Dict> propertiesOfApplication(const std::string& bundleID, fnd::ErrorRef* error);
  virtual bool uninstallApplication(const std::string& bundleID, const cf::Dict& options, fnd::ErrorRef* error);
  // Ends the running application; false and an error when it does not run.
  virtual bool terminateApplicationWithID(const std::string& bundleID, fnd::ErrorRef* error);
  // Starts an installed application and returns at once; the completion runs on the given queue.
  // Options: "arguments" (texts, without the executable), "environment" (text to text, exactly the
  // application's), "wait_for_debugger" (the number 1: the process waits, stopped, for a debugger),
  // "stdout"/"stderr" (paths relative to the data directory).
  virtual void launchApplicationAsyncWithID(const std::string& bundleID, const cf::Dict& options,
                                            dispatch::Queue completionQueue, LaunchCompletion completion);
  // Moves the simulated location; false and an error when the device refuses.
  virtual bool setLocationWithLatitude(double latitude, double longitude, fnd::ErrorRef* error);
  // Imports photos and videos into the device's library, or vCards into its contacts: the files
  // at the given host paths (file URLs). False and an error when the device refuses any of them.
  virtual bool addMedia(const std::vector<std::string>& urls, fnd::ErrorRef* error);
  // Delivers a push notification to the application, with the payload as a JSON object.
  virtual bool sendPushNotificationForBundleID(const std::string& bundleID, const cf::Dict& jsonPayload,
                                               fnd::ErrorRef* error);
  // Grants the application a privacy service (the platform's own service names), or resets it to
  // ask again; false and an error when the device refuses.
  virtual bool setPrivacyAccessForService(const std::string& service, const std::string& bundleID, bool granted,
                                          fnd::ErrorRef* error);
  virtual bool resetPrivacyAccessForService(const std::string& service, const std::string& bundleID,
                                            fnd::ErrorRef* error);

  // The device is its own notifier too: these hand the call to its notification manager.
  virtual std::uint64_t registerNotificationHandlerOnQueue(dispatch::Queue queue, NotificationHandler handler);
  virtual bool unregisterNotificationHandler(std::uint64_t handle, fnd::ErrorRef* error);
};

}  // namespace vnp::cs
