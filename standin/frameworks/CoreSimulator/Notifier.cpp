/*
 * Keeps handlers by handle and passes each notification to them through their own queues. The
 * mutex covers just the map and the handle counter; the owner's callback runs outside it and may
 * call back in. A Notifier must be owned by a shared_ptr, because post takes a weak reference to
 * itself.
 */
#include "standin/frameworks/CoreSimulator/Notifier.h"

#include "standin/common/StandinError.h"
#include "vnbase/threading/Mutex.h"

namespace vnsim::coresimulator {

Notifier::Notifier(std::function<void(int)> registrationsChanged)
    : registrationsChanged_(std::move(registrationsChanged)) {}

std::uint64_t Notifier::registerNotificationHandlerOnQueue(vnp::dispatch::Queue queue,
                                                           vnp::cs::NotificationHandler handler) {
  std::uint64_t handle;
  {
    vnbase::MutexLock lock(mutex_);
    // Handles start at 1 and are not reused, so a late block cannot take a newer registration for
    // its own.
    handle = nextHandle_++;
    registrations_.emplace(handle, std::make_shared<Registration>(Registration{std::move(queue), std::move(handler)}));
  }
  if (registrationsChanged_) registrationsChanged_(+1);
  return handle;
}

bool Notifier::unregisterNotificationHandler(std::uint64_t handle, vnp::fnd::ErrorRef* error) {
  bool removed;
  {
    vnbase::MutexLock lock(mutex_);
    removed = registrations_.erase(handle) == 1;
  }
  if (!removed) {
    if (error) *error = makeError("No notification handler is registered with handle " + std::to_string(handle));
    return false;
  }
  // A second call with the same handle erases nothing and has returned above, so each -1 pairs
  // with one +1.
  if (registrationsChanged_) registrationsChanged_(-1);
  return true;
}

bool Notifier::respondsToSelector(std::string_view selector) const {
  return selector == "registerNotificationHandlerOnQueue:handler:" ||
         selector == "unregisterNotificationHandler:error:";
}

bool Notifier::isRegistered(std::uint64_t handle) const {
  vnbase::MutexLock lock(mutex_);
  return registrations_.contains(handle);
}

void Notifier::post(const vnp::cs::NotificationInfo& info) {
  std::map<std::uint64_t, std::shared_ptr<Registration>> registrations;
  {
    vnbase::MutexLock lock(mutex_);
    registrations = registrations_;
  }
  auto weakSelf = std::weak_ptr<Notifier>(std::static_pointer_cast<Notifier>(shared_from_this()));
  for (const auto& [handle, registration] : registrations) {
    // The block shares the registration, so a handler that unregisters itself stays alive while it
    // runs.
    registration->queue.async([weakSelf, handle, registration, info] {
      auto self = weakSelf.lock();
      if (self && self->isRegistered(handle)) registration->handler(info);
    });
  }
}

}  // namespace vnsim::coresimulator
