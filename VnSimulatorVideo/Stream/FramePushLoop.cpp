/*
 * Runs one task that waits for a trigger, has the target push a frame and repeats. The cadence
 * picks the source: an eager one gives a timed iterator with statistics, any other a shared set of
 * lazy triggers that the note methods feed. The loop ends when its source runs out, its target is
 * gone or finish cancels it.
 */
#include "VnSimulatorVideo/Stream/FramePushLoop.h"

#include "VnSimulatorVideo/Cadence/CadenceStats.h"
#include "VnSimulatorVideo/Cadence/FrameCadence.h"

namespace vn {
namespace {

constexpr std::uint64_t kLazyFramesPerSecond = 60;

}  // namespace

void FramePushLoop::start(std::weak_ptr<Target> target, const Strand& targetStrand) {
  std::optional<std::uint64_t> framesPerSecond;
  if (const auto* eager = cadence_.asEager()) {
    framesPerSecond = eager->framesPerSecond;
  } else {
    lazyTriggers_ = std::make_shared<LazyFrameTriggers>(kLazyFramesPerSecond, clock_);
  }
  // The task gets copies and shared pointers, not this object, so it does not depend on the loop
  // object's lifetime.
  task_ = spawn(targetStrand, run(std::move(target), lazyTriggers_, framesPerSecond, logger_, clock_));
}

void FramePushLoop::finish() {
  // The triggers are finished before they are released and the task cancelled. Later notes find no
  // triggers and do nothing until start makes a new set.
  if (lazyTriggers_) lazyTriggers_->finish();
  lazyTriggers_.reset();
  if (task_) task_->cancel();
  task_.reset();
}

void FramePushLoop::noteFrameRendered() {
  if (lazyTriggers_) lazyTriggers_->noteFrameRendered();
}

void FramePushLoop::noteOverlayChange(bool needsKeyFrame) {
  if (!cadence_.isLazy() || !lazyTriggers_) return;
  if (needsKeyFrame) {
    lazyTriggers_->noteKeyFrameNeeded();
  } else {
    lazyTriggers_->signal();
  }
}

Task<void> FramePushLoop::run(std::weak_ptr<Target> target, std::shared_ptr<LazyFrameTriggers> lazyTriggers,
                              std::optional<std::uint64_t> framesPerSecond, Logger logger,
                              std::shared_ptr<const Clock> clock) {
  std::optional<FrameCadence::Iterator> eager;
  std::optional<LazyFrameTriggers::AsyncIterator> lazy;
  std::optional<CadenceStats> stats;
  if (framesPerSecond) {
    eager.emplace(*framesPerSecond, clock);
    // The rate must not be 0, as it is the divisor; 60 gives a period of 16,666,666 ns, the
    // fraction being cut off.
    stats.emplace(std::chrono::nanoseconds(1'000'000'000 / *framesPerSecond), logger, clock);
  } else {
    lazy.emplace(LazyFrameTriggers::makeAsyncIterator(std::move(lazyTriggers)));
  }
  for (;;) {
    std::optional<FrameTrigger> trigger;
    if (eager) {
      trigger = co_await eager->next();
    } else {
      trigger = co_await lazy->next();
    }
    if (!trigger) co_return;
    std::optional<Clock::Duration> duration;
    {
      // Held only while pushing: a stream that is gone ends the loop.
      auto pushing = target.lock();
      if (!pushing) co_return;
      duration = co_await pushing->pushFor(*trigger);
    }
    // Skipped pushes carry no duration and are not recorded.
    if (stats && duration) stats->record(*duration, trigger->overran);
  }
}

}  // namespace vn
