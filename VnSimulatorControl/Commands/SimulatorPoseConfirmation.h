// Setting a device pose (an orientation, a hinge angle) and confirming it: write it, read it back
// until the simulator reports it, then hand back the settled display configuration, all within
// one deadline fixed before the write.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "VnControlCore/Async/PeriodicStatsLog.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"
#include "VnSimulatorControl/Display/DisplayCommands.h"
#include "VnSimulatorControl/HID/SimulatorHingeAngle.h"
#include "VnSimulatorControl/Vocabulary/SimulatorFailureKind.h"

namespace vn {

class SimulatorPose {
 public:
  struct Hinge {
    SimulatorHingeAngle angle;
    bool operator==(const Hinge&) const = default;
  };
  struct Orientation {
    SimulatorDeviceOrientation orientation;
    bool operator==(const Orientation&) const = default;
  };
  using Case = std::variant<Hinge, Orientation>;

  static SimulatorPose hinge(SimulatorHingeAngle angle) { return SimulatorPose(Hinge{angle}); }
  static SimulatorPose orientation(SimulatorDeviceOrientation orientation) {
    return SimulatorPose(Orientation{orientation});
  }

  const Case& value() const { return value_; }
  bool operator==(const SimulatorPose&) const = default;
  // "hinge at 90.0 degrees", "device orientation portrait".
  std::string description() const;

 private:
  explicit SimulatorPose(Case value) : value_(std::move(value)) {}
  Case value_;
};

struct SimulatorPoseConfirmationErrorCases {
  struct NotReached {
    SimulatorPose target;
    SimulatorPose last;
    bool operator==(const NotReached&) const = default;
  };
  using Case = std::variant<NotReached>;

  static std::string describe(const Case& value);
};

class SimulatorPoseConfirmationError : public CaseError<SimulatorPoseConfirmationErrorCases>,
                                       public SimulatorFailureClassifying {
 public:
  using CaseError::CaseError;

  SimulatorFailureKind failureKind() const override { return SimulatorFailureKind::failed(); }
};

// A pose backend: what it writes, reads and counts as reached belongs to it.
template <class Value>
class PoseCommands : public std::enable_shared_from_this<PoseCommands<Value>> {
 public:
  virtual ~PoseCommands() = default;

  virtual std::shared_ptr<DisplayCommands> displays() const = 0;
  virtual Task<void> set(Value value) = 0;
  virtual Task<Value> current() = 0;
  virtual bool reached(const Value& read, const Value& target) const = 0;
  virtual SimulatorPose pose(const Value& value) const = 0;

  // Writes the value, reads it back every `interval` until it is reached, then gives the displays
  // the time left to settle. Fails with notReached once the deadline has come without it.
  Task<SimulatorDisplayConfiguration> setConfirming(Value value, std::chrono::nanoseconds timeout,
                                                    std::chrono::nanoseconds interval) {
    return confirming(this->shared_from_this(), std::move(value), timeout, interval);
  }

 private:
  static Task<SimulatorDisplayConfiguration> confirming(std::shared_ptr<PoseCommands> self, Value value,
                                                        std::chrono::nanoseconds timeout,
                                                        std::chrono::nanoseconds interval) {
    const std::shared_ptr<const Clock> clock = self->displays()->clock();
    const auto deadline = clock->now() + timeout;
    co_await self->set(value);
    Value latest = co_await self->current();
    for (;;) {
      if (self->reached(latest, value)) {
        const auto remaining = std::max(std::chrono::nanoseconds(0), deadline - clock->now());
        co_return co_await self->displays()->settledConfiguration(remaining);
      }
      if (clock->now() >= deadline) {
        throw SimulatorPoseConfirmationError(
            SimulatorPoseConfirmationError::NotReached{self->pose(value), self->pose(latest)});
      }
      co_await clock->sleep(interval);
      latest = co_await self->current();
    }
  }
};

}  // namespace vn
