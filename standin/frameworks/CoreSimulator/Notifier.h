// A notification manager: handlers registered on queues, each notification posted to every one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDeviceNotifier.h"

namespace vnsim::coresimulator {

class Notifier final : public vnp::cs::SimDeviceNotifier {
 public:
  // `registrationsChanged` hears +1 for every registration and -1 for every one that ends, so
  // that the owner watches for changes only while someone listens.
  explicit Notifier(std::function<void(int delta)> registrationsChanged);

  std::uint64_t registerNotificationHandlerOnQueue(vnp::dispatch::Queue queue,
                                                   vnp::cs::NotificationHandler handler) override;
  bool unregisterNotificationHandler(std::uint64_t handle, vnp::fnd::ErrorRef* error) override;
  bool respondsToSelector(std::string_view selector) const override;
  std::string className() const override { return "SimDeviceNotificationManager"; }

  // Hands the notification to every registered handler, each on its queue. A handler whose
  // registration has ended by the time its queue gets to it is not called.
  void post(const vnp::cs::NotificationInfo& info);

 private:
  struct Registration {
    vnp::dispatch::Queue queue;
    vnp::cs::NotificationHandler handler;
  };
  bool isRegistered(std::uint64_t handle) const;

  const std::function<void(int)> registrationsChanged_;
  mutable vnbase::Mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Registration>> registrations_ VN_GUARDED_BY(mutex_);
  std::uint64_t nextHandle_ VN_GUARDED_BY(mutex_) = 1;
};

}  // namespace vnsim::coresimulator
