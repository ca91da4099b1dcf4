// Turns a simulator's display configurations into live streams: every subscriber gets the last
// configuration delivered, then each new one that differs from the one before it. All subscribers
// share one follow task, started by the first and cancelled when the last one leaves.
//
// Locks: the tracker's lock, then `delivery`, then `state`. A stream's termination handler runs in
// whoever ends it, so no stream is ever ended or dropped under these locks.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class DisplayConfigurationFollower : public std::enable_shared_from_this<DisplayConfigurationFollower> {
 public:
  using Stream = BufferedStream<SimulatorDisplayConfiguration>;
  // Set by a follow task while pushed reports feed it, so that every change reaches the tracker.
  using Pushing = std::shared_ptr<std::atomic<bool>>;
  // Starts the follow task with its own flag; called under the follower's state lock, so it must
  // only start it.
  using Start = std::function<TaskHandle<void>(Pushing)>;

  static std::shared_ptr<DisplayConfigurationFollower> create();

  // A new stream, never failing and never ended by the follower. The first subscriber of an idle
  // follower starts the follow task.
  Stream subscribe(std::chrono::nanoseconds polling, const Start& start);
  // Hands the configuration to every subscriber unless it equals the last one delivered. Called
  // by the tracker under its lock.
  void offer(const SimulatorDisplayConfiguration& configuration);
  // The smallest polling interval of the current subscribers, or none without subscribers.
  std::optional<std::chrono::nanoseconds> smallestSubscriberInterval() const;
  // True while the current follow task is fed by pushed reports.
  bool isFollowingPushes() const;

 private:
  DisplayConfigurationFollower() = default;
  void unsubscribe(const std::string& id);

  struct Subscriber {
    Stream::Continuation sink;
    std::chrono::nanoseconds interval;
  };

  vnbase::Mutex delivery_;
  mutable vnbase::Mutex state_;
  std::map<std::string, Subscriber> subscribers_ VN_GUARDED_BY(state_);
  std::optional<TaskHandle<void>> following_ VN_GUARDED_BY(state_);
  Pushing pushing_ VN_GUARDED_BY(state_);
  std::optional<SimulatorDisplayConfiguration> last_ VN_GUARDED_BY(state_);
};

}  // namespace vn
