// Notification managers: a device's and a device set's way of telling registered handlers about
// changes, such as {"notification": "device_state", "new_state": 3}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vnp/cf/Value.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/objc/Object.h"

namespace vnp::cs {

// A value of a notification: a property-list value, or a platform object (the "device" of a
// device set's notifications).
using NotificationValue = std::variant<cf::Value, std::shared_ptr<objc::Object>>;
using NotificationInfo = std::map<std::string, NotificationValue>;
// Receives each notification; the manager may hand it no dictionary at all.
using NotificationHandler = std::function<void(const std::optional<NotificationInfo>& info)>;

// Notification keys and the kind of notification a state change sends.
inline constexpr const char* kNotificationKey = "notification";
inline constexpr const char* kNotificationNewStateKey = "new_state";
inline constexpr const char* kNotificationDeviceKey = "device";
inline constexpr const char* kNotificationDeviceState = "device_state";

// The protocol of notification managers. Callers check conformance of the object a device or set
// hands out (objc::as<SimDeviceNotifier>).
class SimDeviceNotifier : public objc::Object {
 public:
  ~SimDeviceNotifier() override;

  // Runs the handler on the queue for every later notification; returns the registration's
  // handle (never 0).
  virtual std::uint64_t registerNotificationHandlerOnQueue(dispatch::Queue queue, NotificationHandler handler) = 0;
  // Ends a registration: notifications not yet handed to the handler are dropped. Ending one
  // twice, or an unknown handle, fails without harm.
  virtual bool unregisterNotificationHandler(std::uint64_t handle, fnd::ErrorRef* error) = 0;
};

}  // namespace vnp::cs
