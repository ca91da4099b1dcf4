// Draws triggers from a video stream's cadence and has the stream push one frame for each: the
// ticks of a fixed rate, each push reported to CadenceStats, or the lazy triggers of what changed.
// Started at the first mount, finished at the stop or when released. Used on the stream's actor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Cadence/FrameTrigger.h"
#include "VnSimulatorVideo/Cadence/LazyFrameTriggers.h"
#include "VnSimulatorVideo/Cadence/VideoStreamCadence.h"

namespace vn {

class FramePushLoop {
 public:
  // What the loop pushes into. Held weakly: the loop ends once it is gone.
  class Target {
   public:
    virtual ~Target() = default;
    // How long the push took, or nothing when it was skipped.
    virtual Task<std::optional<Clock::Duration>> pushFor(FrameTrigger trigger) = 0;
  };

  FramePushLoop(VideoStreamCadence cadence, Logger logger, std::shared_ptr<const Clock> clock)
      : cadence_(cadence), logger_(std::move(logger)), clock_(std::move(clock)) {}
  FramePushLoop(const FramePushLoop&) = delete;
  FramePushLoop& operator=(const FramePushLoop&) = delete;
  ~FramePushLoop() { finish(); }

  bool isRunning() const { return task_.has_value(); }
  // Runs on the target's own strand, where a tick's push starts without waking another thread.
  void start(std::weak_ptr<Target> target, const Strand& targetStrand);
  // Ends the loop; it can be started again.
  void finish();

  // What the lazy cadence pushes for; nothing with the eager one, whose next tick shows it all.
  void noteFrameRendered();
  void noteOverlayChange(bool needsKeyFrame);

 private:
  static Task<void> run(std::weak_ptr<Target> target, std::shared_ptr<LazyFrameTriggers> lazyTriggers,
                        std::optional<std::uint64_t> framesPerSecond, Logger logger,
                        std::shared_ptr<const Clock> clock);

  const VideoStreamCadence cadence_;
  const Logger logger_;
  const std::shared_ptr<const Clock> clock_;
  std::shared_ptr<LazyFrameTriggers> lazyTriggers_;
  std::optional<TaskHandle<void>> task_;
};

}  // namespace vn
