/*
 * Fans one source of configurations out to many streams. subscribe registers a sink and replays
 * the last delivery, offer passes on changes, and the last unsubscribe returns the object to idle.
 * state_ guards the bookkeeping, while delivery_ spans a whole delivery so that the streams see
 * one order.
 */
#include "VnSimulatorControl/Display/DisplayConfigurationFollower.h"

#include <algorithm>

#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/UUID.h"

namespace vn {

std::shared_ptr<DisplayConfigurationFollower> DisplayConfigurationFollower::create() {
  return std::shared_ptr<DisplayConfigurationFollower>(new DisplayConfigurationFollower());
}

DisplayConfigurationFollower::Stream DisplayConfigurationFollower::subscribe(std::chrono::nanoseconds polling,
                                                                             const Start& start) {
  Stream stream(StreamBuffering::unbounded());
  const std::string id = vnp::fnd::UUID().UUIDString();
  // Held until the replay is yielded; otherwise a concurrent offer could reach the new stream
  // first and the older replay would follow it.
  vnbase::MutexLock delivering(delivery_);
  std::optional<SimulatorDisplayConfiguration> replay;
  {
    vnbase::MutexLock guard(state_);
    subscribers_.insert_or_assign(id, Subscriber{stream.continuation(), polling});
    replay = last_;
    if (!following_) {
      // Each task gets a fresh flag, so a cancelled task still holding the old one cannot mark its
      // successor as fed by pushes.
      pushing_ = std::make_shared<std::atomic<bool>>(false);
      following_ = start(pushing_);
    }
  }
  stream.setOnTermination([weak = weak_from_this(), id](Stream::Termination) {
    if (auto self = weak.lock()) self->unsubscribe(id);
  });
  if (replay) stream.continuation().yield(std::move(*replay));
  return stream;
}

void DisplayConfigurationFollower::unsubscribe(const std::string& id) {
  std::optional<TaskHandle<void>> task;
  {
    vnbase::MutexLock guard(state_);
    subscribers_.erase(id);
    if (subscribers_.empty() && following_) {
      task = std::move(following_);
      following_.reset();
      pushing_.reset();
      // Cleared so that the first subscriber after an idle time is not replayed an outdated
      // configuration.
      last_.reset();
    }
  }
  if (task) task->cancel();
}

void DisplayConfigurationFollower::offer(const SimulatorDisplayConfiguration& configuration) {
  vnbase::MutexLock delivering(delivery_);
  std::vector<Stream::Continuation> sinks;
  {
    vnbase::MutexLock guard(state_);
    if (subscribers_.empty()) return;
    if (last_ == configuration) return;
    last_ = configuration;
    // Copied so that yield runs without state_, which a stream's termination handler takes in
    // unsubscribe.
    for (const auto& [id, subscriber] : subscribers_) sinks.push_back(subscriber.sink);
  }
  for (const auto& sink : sinks) sink.yield(configuration);
}

std::optional<std::chrono::nanoseconds> DisplayConfigurationFollower::smallestSubscriberInterval() const {
  vnbase::MutexLock guard(state_);
  std::optional<std::chrono::nanoseconds> smallest;
  for (const auto& [id, subscriber] : subscribers_) {
    if (!smallest || subscriber.interval < *smallest) smallest = subscriber.interval;
  }
  return smallest;
}

bool DisplayConfigurationFollower::isFollowingPushes() const {
  vnbase::MutexLock guard(state_);
  return pushing_ && pushing_->load();
}

}  // namespace vn
