/*
 * Turns a Darwin notification inside a booted simulator into a stream of ticks that can be
 * cancelled. The public subscribe checks the device, then passes the callback-driven subscribe a
 * function that registers two handlers: one for the device's state, one for the notification
 * itself. Their callbacks all meet in one Observation, which settles the race between
 * registration, failure and cancellation. The caller gets its subscription only after registration
 * has succeeded; until then an error or cancellation is thrown from the wait.
 */
#include "VnSimulatorControl/Simulator/SimulatorDarwinNotificationObserver.h"

#include <mutex>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorNotificationObservationError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

constexpr const char* kObserveSelector = "observeDarwinNotification:onQueue:handler:completionHandler:";

// The shared state of one subscription. Every field is touched under the lock; nothing is called
// while it is held.
class Observation : public std::enable_shared_from_this<Observation> {
 public:
  explicit Observation(BufferedStream<SimulatorNotificationSubscription::Tick>::Continuation continuation)
      : continuation_(std::move(continuation)) {}

  // False when the observation already ended: `ready` has then been failed with the cancellation.
  bool park(const std::shared_ptr<AsyncEvent<>>& ready) {
    {
      vnbase::MutexLock guard(lock_);
      if (!cancelled_) {
        ready_ = ready;
        return true;
      }
    }
    ready->fail(cancellationError());
    return false;
  }

  // A tick carries no data. The stream keeps only the newest one, so three changes before the next
  // read show up as a single tick.
  void changed() { continuation_.yield({}); }

  // Takes the outcome of the registration, which may arrive after finish has run. In that case
  // finish found no unregister function to call, so a successful registration is undone here
  // instead of being stored.
  void registered(SimulatorDarwinNotificationObserver::Registration result) {
    std::shared_ptr<AsyncEvent<>> ready;
    SimulatorDarwinNotificationObserver::Unregister undoNow;
    std::exception_ptr failure;
    {
      vnbase::MutexLock guard(lock_);
      // Taking the event out under the lock means that either this method or finish completes it,
      // not both.
      ready = std::exchange(ready_, nullptr);
      if (auto* unregister = std::get_if<SimulatorDarwinNotificationObserver::Unregister>(&result)) {
        if (cancelled_) {
          // Registered after the observation had already ended.
          undoNow = std::move(*unregister);
        } else {
          unregister_ = std::move(*unregister);
        }
      } else {
        failure = std::get<std::exception_ptr>(result);
      }
    }
    // Runs after the lock is released, so the platform calls inside cannot block or deadlock other
    // callbacks of this observation.
    if (undoNow) undoNow();
    if (failure) {
      if (ready) ready->fail(failure);
      continuation_.finish(failure);
    } else if (ready) {
      ready->happen();
    }
  }

  // The single way an observation ends; only the first call acts.
  void finish(std::exception_ptr error) {
    std::shared_ptr<AsyncEvent<>> ready;
    SimulatorDarwinNotificationObserver::Unregister unregister;
    {
      vnbase::MutexLock guard(lock_);
      // Ending the stream can lead back here, because its termination handler calls
      // finish(nullptr). The flag makes that nested call return at once and keeps it from
      // replacing the recorded error with null.
      if (cancelled_) return;
      cancelled_ = true;
      terminalError_ = error;
      ready = std::exchange(ready_, nullptr);
      unregister = std::exchange(unregister_, nullptr);
    }
    if (unregister) unregister();
    // A plain cancellation has no error of its own, so a subscribe still waiting for registration
    // gets the cancellation error and does not return a dead subscription.
    if (ready) ready->fail(error ? error : cancellationError());
    continuation_.finish(error);
  }

  // Null both while the observation runs and after a plain cancellation, so null alone does not
  // tell the two apart.
  std::exception_ptr terminalError() {
    vnbase::MutexLock guard(lock_);
    return terminalError_;
  }

 private:
  vnbase::Mutex lock_;
  BufferedStream<SimulatorNotificationSubscription::Tick>::Continuation continuation_;
  // Set by park, and emptied by whichever of registered and finish comes first.
  std::shared_ptr<AsyncEvent<>> ready_ VN_GUARDED_BY(lock_);
  // Empty until registration succeeds, and again once finish has taken it.
  SimulatorDarwinNotificationObserver::Unregister unregister_ VN_GUARDED_BY(lock_);
  bool cancelled_ VN_GUARDED_BY(lock_) = false;
  std::exception_ptr terminalError_;
};

// Runs the wrapped operation once, however many call it.
SimulatorDarwinNotificationObserver::Unregister once(std::function<void()> operation) {
  // The flag is shared because std::function copies its callable: every copy must see the same
  // flag, and a once_flag itself cannot be copied.
  auto flag = std::make_shared<std::once_flag>();
  return [flag, operation = std::move(operation)] { std::call_once(*flag, operation); };
}

// Whether a device notification says the device left Booted; any other shape says nothing.
bool leftBooted(const std::optional<vnp::cs::NotificationInfo>& info) {
  if (!info) return false;
  auto kind = info->find(vnp::cs::kNotificationKey);
  auto state = info->find(vnp::cs::kNotificationNewStateKey);
  if (kind == info->end() || state == info->end()) return false;
  const auto* kindValue = std::get_if<vnp::cf::Value>(&kind->second);
  const auto* stateValue = std::get_if<vnp::cf::Value>(&state->second);
  const auto* kindText = kindValue ? kindValue->get<std::string>() : nullptr;
  if (!kindText || *kindText != vnp::cs::kNotificationDeviceState || !stateValue) return false;
  std::optional<std::int64_t> raw;
  if (const auto* integer = stateValue->get<std::int64_t>()) raw = *integer;
  if (const auto* real = stateValue->get<double>()) raw = static_cast<std::int64_t>(*real);
  if (!raw) return false;
  // An unknown raw state is no TargetState, so it is not Booted either.
  return *raw < 0 || targetStateFromRawValue(static_cast<std::uint64_t>(*raw)) != TargetState::booted;
}

}  // namespace

Task<SimulatorNotificationSubscription> SimulatorDarwinNotificationObserver::subscribe(
    std::function<void(Callbacks)> registerWith) {
  auto changes =
      std::make_shared<BufferedStream<SimulatorNotificationSubscription::Tick>>(StreamBuffering::bufferingNewest(1));
  auto observation = std::make_shared<Observation>(changes->continuation());
  changes->setOnTermination([observation](auto) { observation->finish(nullptr); });

  auto ready = std::make_shared<AsyncEvent<>>();
  // The event must be parked before registering, since registerWith may report its result before
  // it returns. With no event in place, that result would wake nobody and the wait below would
  // hang.
  if (observation->park(ready)) {
    registerWith(Callbacks{
        [observation] { observation->changed(); },
        [observation](Registration result) { observation->registered(std::move(result)); },
        [observation](std::exception_ptr error) { observation->finish(error); },
    });
  }
  // Cancelling the waiting task ends the observation, and that in turn fails the event, so the
  // wait finishes by throwing.
  co_await ready->waitCancellingWith([observation] { observation->finish(nullptr); });
  co_return SimulatorNotificationSubscription{
      std::move(changes),
      [observation] { observation->finish(nullptr); },
      [observation] { return observation->terminalError(); },
  };
}

Task<SimulatorNotificationSubscription> SimulatorDarwinNotificationObserver::subscribe(
    std::shared_ptr<Simulator> simulator, std::string name) {
  std::shared_ptr<vnp::cs::SimDevice> device = simulator->device();
  if (!device->respondsToSelector(kObserveSelector))
    throw SimulatorNotificationObservationError(SimulatorNotificationObservationError::Unsupported{});
  if (simulator->state() != TargetState::booted) {
    throw SimulatorNotificationObservationError(SimulatorNotificationObservationError::NotBooted{});
  }
  vnp::dispatch::Queue queue(kQueueLabel);
  // The state handler is registered first, so a shutdown while the Darwin registration is pending
  // is noticed. onFailure then ends the observation, and a token that arrives later is undone by
  // registered.
  return subscribe([device, name, queue](Callbacks callbacks) {
    auto onFailure = callbacks.onFailure;
    std::uint64_t handle = 0;
    VnObjCExceptionGuard::guarded([&] {
      handle = device->registerNotificationHandlerOnQueue(
          queue, [onFailure](const std::optional<vnp::cs::NotificationInfo>& info) {
            if (leftBooted(info))
              onFailure(std::make_exception_ptr(
                  SimulatorNotificationObservationError(SimulatorNotificationObservationError::NotBooted{})));
          });
    });
    // Built only after the handle is known, because it captures the number by value. Several paths
    // below may call it, and the wrapper keeps the handler from being unregistered twice.
    auto release = once([device, handle] {
      VnObjCExceptionGuard::guarded([&] { device->unregisterNotificationHandler(handle, nullptr); });
    });
    auto completed = std::make_shared<std::atomic<bool>>(false);
    auto onChange = callbacks.onChange;
    auto onRegistered = callbacks.onRegistered;
    VnObjCExceptionGuard::guarded([&] {
      device->observeDarwinNotification(
          name, queue, [onChange](const std::optional<std::string>&) { onChange(); },
          [release, onRegistered, completed](std::shared_ptr<vnp::objc::Object> object, vnp::fnd::ErrorRef error) {
            auto token = vnp::objc::as<vnp::cs::SimDarwinNotificationToken>(object);
            // exchange returns the earlier value: the first completion reads false and goes on, a
            // later one reads true and stops here.
            if (completed->exchange(true)) {
              // A second completion registers nothing more; its token must not stay behind.
              if (token) token->invalidate();
              return;
            }
            // An error wins even when a token comes with it. The token is invalidated and the
            // state handler removed before the failure is reported, so nothing stays registered.
            if (error) {
              if (token) token->invalidate();
              release();
              onRegistered(std::make_exception_ptr(*error));
            } else if (token) {
              // The stored function owns the token and so keeps it alive while the observation
              // runs. Calling it ends both registrations, the notification first.
              onRegistered(once([token, release] {
                token->invalidate();
                release();
              }));
            } else {
              release();
              onRegistered(std::make_exception_ptr(
                  SimulatorNotificationObservationError(SimulatorNotificationObservationError::MissingToken{})));
            }
          });
    });
  });
}

}  // namespace vn
