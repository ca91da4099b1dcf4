// Display commands whose reads, pushes and touchscreen list the test scripts: each report read
// takes the next scripted report (the last one repeats), pushes come from a stream the test feeds,
// and the settling is short.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VnSimulatorControl/Display/DisplayCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayReport.h"
#include "tests/support/RecordingLogger.h"

namespace vn::testing {

// Answers DisplayCommands calls from values the test sets beforehand and counts what the code
// under test asks for. Scripted reports, touchscreens, failures and the push sink sit behind one
// mutex, while the counters are atomics that a test can poll without it. A read goes from report()
// into the coroutine reportOf(), and a pushed stream leaves its producing end behind for pushes().
// The settling and the clock are written without the lock, so they are set before other threads
// use the object.
class FakeDisplayCommands final : public DisplayCommands {
 public:
  // The constructor is private, so each instance is owned by a shared_ptr, which report() needs
  // for shared_from_this().
  static std::shared_ptr<FakeDisplayCommands> make(std::vector<SimulatorDisplayReport> reports = {}) {
    auto commands = std::shared_ptr<FakeDisplayCommands>(new FakeDisplayCommands());
    commands->script(std::move(reports));
    return commands;
  }

  // The reports the next reads give, in order; the last one then repeats.
  void script(std::vector<SimulatorDisplayReport> reports) {
    std::lock_guard guard(mutex_);
    // Replaces reports not read yet. An empty list makes later reads give a failed TimedOut report
    // instead of throwing.
    reports_.assign(reports.begin(), reports.end());
  }
  // Every read from now on fails with the error.
  void failReads(std::exception_ptr error) {
    // A failing read still counts in reads() but uses up no scripted report. A null error brings
    // the scripted reports back.
    std::lock_guard guard(mutex_);
    readFailure_ = std::move(error);
  }
  int reads() const { return reads_; }

  void scriptTouchscreens(std::vector<SimulatorTouchscreen> touchscreens) {
    std::lock_guard guard(mutex_);
    touchscreens_ = std::move(touchscreens);
  }
  int touchscreenReads() const { return touchscreenReads_; }

  // Pushes: unavailable (reportPushes throws the error) until pushesAvailable() is called.
  void pushesUnavailable(std::exception_ptr error) {
    // A null error makes pushes available; without one, reportPushes() throws the Unsupported
    // error set at construction.
    std::lock_guard guard(mutex_);
    pushFailure_ = std::move(error);
  }
  // The producing end of the next pushed stream.
  std::optional<BufferedStream<SimulatorDisplayReport>::Continuation> pushes() {
    // Empty until reportPushes() has succeeded once; each later opening replaces it.
    std::lock_guard guard(mutex_);
    return pushSink_;
  }
  // Counts refused openings too, and goes up before the sink is stored, so a count of 1 does not
  // yet mean pushes() has a value.
  int pushOpenings() const { return pushOpenings_; }
  // Pushed streams that ended, whoever ended them.
  int pushStreamsEnded() const { return *pushStreamsEnded_; }

  void setSettling(DisplayTransitionSettling settling) { settling_ = settling; }
  // Before the first wait.
  void setClock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }

  // The coroutine gets an owning pointer, so the fake outlives a read still in progress.
  Task<SimulatorDisplayReport> report() override { return reportOf(this->shared_from_this()); }
  Task<std::vector<SimulatorTouchscreen>> touchscreens() override {
    ++touchscreenReads_;
    std::lock_guard guard(mutex_);
    // The list is copied into the coroutine's parameter while the lock is held, so the coroutine
    // never touches the member.
    return give(touchscreens_);
  }
  DisplayIdentityCache& identities() override { return identities_; }
  DisplayTransitionSettling transitionSettling() const override { return settling_; }
  std::shared_ptr<const Clock> clock() const override { return clock_; }
  DisplayConfigurationTracker& configurationTracker() override { return tracker_; }
  BufferedStream<SimulatorDisplayReport> reportPushes() override {
    ++pushOpenings_;
    std::lock_guard guard(mutex_);
    if (pushFailure_) std::rethrow_exception(pushFailure_);
    BufferedStream<SimulatorDisplayReport> stream;
    pushSink_ = stream.continuation();
    // Captures the shared counter rather than this, so a stream may end after the fake is gone.
    stream.setOnTermination([ended = pushStreamsEnded_](auto) { ++*ended; });
    return stream;
  }
  Logger logger() const override { return log; }

  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();

 private:
  FakeDisplayCommands() = default;

  static Task<std::vector<SimulatorTouchscreen>> give(std::vector<SimulatorTouchscreen> touchscreens) {
    co_return touchscreens;
  }
  static Task<SimulatorDisplayReport> reportOf(std::shared_ptr<DisplayCommands> base) {
    auto self = std::static_pointer_cast<FakeDisplayCommands>(base);
    ++self->reads_;
    std::optional<SimulatorDisplayReport> report;
    {
      std::lock_guard guard(self->mutex_);
      if (self->readFailure_) std::rethrow_exception(self->readFailure_);
      if (!self->reports_.empty()) {
        report = self->reports_.front();
        // The last report stays queued: with A and B scripted, three reads give A, B, B.
        if (self->reports_.size() > 1) self->reports_.pop_front();
      }
    }
    if (!report)
      co_return SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}));
    co_return *report;
  }

  mutable std::mutex mutex_;
  std::deque<SimulatorDisplayReport> reports_;
  std::exception_ptr readFailure_;
  std::vector<SimulatorTouchscreen> touchscreens_;
  std::exception_ptr pushFailure_ =
      std::make_exception_ptr(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"pushes"}));
  std::optional<BufferedStream<SimulatorDisplayReport>::Continuation> pushSink_;
  std::atomic<int> reads_{0};
  std::shared_ptr<std::atomic<int>> pushStreamsEnded_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const Clock> clock_ = continuousClock();
  std::atomic<int> touchscreenReads_{0};
  std::atomic<int> pushOpenings_{0};
  DisplayTransitionSettling settling_{std::chrono::milliseconds(300), std::chrono::milliseconds(20)};
  DisplayIdentityCache identities_;
  DisplayConfigurationTracker tracker_;
};

}  // namespace vn::testing
