// One run of events sent to a simulator as a unit, and the lease that runs such runs one at a time
// per simulator, first come, first served. An operation binds to one display at its first touch,
// clamps touch points to it, watches the display configuration while it runs, and remembers the
// releases its pressed fingers still owe so that a failed run lifts them.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Display/DisplayCommands.h"
#include "VnSimulatorControl/Display/RoutedDisplay.h"
#include "VnSimulatorControl/HID/SimulatorHIDEvent.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransport.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/UUID.h"

namespace vn {

class SimulatorHIDOperationLease : public std::enable_shared_from_this<SimulatorHIDOperationLease> {
 public:
  static std::shared_ptr<SimulatorHIDOperationLease> create();

  // Waits for the lease, runs the body, gives the lease back. A task cancelled while it waits
  // leaves the queue with the cancellation error; one cancelled once handed the lease gives it
  // back and throws the cancellation error without running the body.
  template <class T>
  Task<T> withLease(Task<T> body) {
    return withLeaseOf(shared_from_this(), std::move(body));
  }

  bool isInUse() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    vnp::fnd::UUID id;
    std::shared_ptr<AsyncEvent<>> handedOver;
  };

  // Giving the lease back is a plain call, made inline: a clean-up task of its own would cost every
  // touch about a tenth of a millisecond.
  template <class T>
  static Task<T> withLeaseOf(std::shared_ptr<SimulatorHIDOperationLease> self, Task<T> body) {
    co_await acquire(self);
    co_return co_await withCleanUp(std::move(body), [&self]() noexcept { self->release(); });
  }

  static Task<void> acquire(std::shared_ptr<SimulatorHIDOperationLease> self);
  void release();

  mutable vnbase::Mutex lock_;
  bool inUse_ VN_GUARDED_BY(lock_) = false;
  std::deque<Waiter> waiters_ VN_GUARDED_BY(lock_);
};

// The first display failure seen while an operation runs.
class SimulatorHIDDisplayObservation {
 public:
  // A success with the same configuration as `bound` records nothing; a success with another or
  // none records SimulatorDisplayError::changed; a failure records itself (a transition as
  // changed). Only the first failure is kept.
  void record(const std::optional<RoutedDisplay<DigitizerRoute>>& routed, const RoutedDisplay<DigitizerRoute>& bound);
  void record(std::exception_ptr failure);
  std::exception_ptr failure() const;

 private:
  mutable vnbase::Mutex lock_;
  std::exception_ptr failure_ VN_GUARDED_BY(lock_);
};

// What became of one leaf event.
struct SimulatorHIDDelivery {
  struct Unchanged {
    SimulatorHIDEvent event;
    bool operator==(const Unchanged&) const = default;
  };
  // A touch point outside the bound display, moved inside its point bounds.
  struct Clamped {
    SimulatorHIDEvent requested;
    SimulatorHIDEvent delivered;
    vnp::cg::CGSize bounds;
    bool operator==(const Clamped&) const = default;
  };
  std::variant<Unchanged, Clamped> value;
  bool operator==(const SimulatorHIDDelivery&) const = default;
};

class SimulatorHIDOperation : public std::enable_shared_from_this<SimulatorHIDOperation> {
 public:
  // Each event is logged through `logger` ("Sending ...", "Delay ...") and then delivered to the
  // transport.
  static std::shared_ptr<SimulatorHIDOperation> create(std::shared_ptr<DisplayCommands> displays,
                                                       DisplaySelection binding, SimulatorHIDTransport transport,
                                                       Logger logger, SimulatorHIDEventLogging logging);

  // One delivery per leaf event; composites are flattened.
  Task<std::vector<SimulatorHIDDelivery>> send(SimulatorHIDEvent event);
  // Ends a successful run: flushes when asked and something was delivered, then fails with a
  // display change seen at any time during the run.
  Task<void> finish(bool flushing);
  // Ends a failed run: lifts the fingers still down and flushes, in a task of its own that the
  // caller's cancellation does not stop. Gives the errors met, never throws.
  Task<std::vector<std::exception_ptr>> cleanup();

  const std::optional<RoutedDisplay<DigitizerRoute>>& display() const { return display_; }
  bool hasResolvedDisplay() const { return resolvedDisplay_; }
  // The display change or failure seen so far, which the next send or the finish throws; from any
  // thread.
  std::exception_ptr observedFailure() const { return observation_->failure(); }

  struct Token;
  SimulatorHIDOperation(const Token&, std::shared_ptr<DisplayCommands> displays, DisplaySelection binding,
                        SimulatorHIDTransport transport, Logger logger, SimulatorHIDEventLogging logging);

 private:
  using Self = std::shared_ptr<SimulatorHIDOperation>;
  static Task<std::vector<SimulatorHIDDelivery>> sendOn(Self self, SimulatorHIDEvent event);
  static Task<void> finishOn(Self self, bool flushing);
  static Task<std::vector<std::exception_ptr>> cleanupOn(Self self);
  // Logs the event, then hands it to the transport.
  Task<void> deliver(const SimulatorHIDEvent& event) const;
  static Task<void> bindOrValidateDisplay(Self self);
  static Task<std::optional<RoutedDisplay<DigitizerRoute>>> route(std::shared_ptr<DisplayCommands> displays);
  static Task<void> watch(std::shared_ptr<DisplayCommands> displays, RoutedDisplay<DigitizerRoute> bound,
                          std::uint64_t generation, std::shared_ptr<SimulatorHIDDisplayObservation> observation);
  Task<void> stopWatching();
  // Throws for a point that is not finite; else limits it to the bound display's point bounds.
  vnp::cg::CGPoint clamp(vnp::cg::CGPoint point) const;
  std::optional<vnp::cg::CGSize> pointBounds() const;
  void throwObservedFailure() const;
  // Records a change the followed tracker shows since binding, as the watch would have.
  void noteFollowedChange() const;

  const std::shared_ptr<DisplayCommands> displays_;
  const DisplaySelection binding_;
  const SimulatorHIDTransport transport_;
  const Logger logger_;
  const SimulatorHIDEventLogging logging_;
  const std::shared_ptr<SimulatorHIDDisplayObservation> observation_ =
      std::make_shared<SimulatorHIDDisplayObservation>();
  std::optional<TaskHandle<void>> observationTask_;
  bool resolvedDisplay_ = false;
  std::optional<RoutedDisplay<DigitizerRoute>> display_;
  std::optional<std::uint64_t> generation_;
  std::optional<SimulatorHIDEvent> singleRelease_;
  std::optional<SimulatorHIDEvent> twoFingerRelease_;
  bool needsFlush_ = false;
  // Bound while pushes followed the display: the tracker stands in for the watch.
  bool followsPushes_ = false;
};

}  // namespace vn
