// Turns one simulator display into a continuous encoded video stream written into a byte sink. An
// actor on a queue of its own: frames are submitted from it and the raw pixel pusher writes into
// the sink from it, so the shared pool never blocks; an encoder hands each finished sample to the
// sink from its compression session's output thread. It follows the framebuffer's events, mounts
// each surface and pushes it at its cadence into a frame pusher.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorVideo/Cadence/FrameTrigger.h"
#include "VnSimulatorVideo/Cadence/VideoStreamCadence.h"
#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/TimedMetadataConsumer.h"
#include "VnSimulatorVideo/Encoding/VideoStreamEdgeInsets.h"
#include "VnSimulatorVideo/Overlay/OverlayLayout.h"
#include "VnSimulatorVideo/Stream/FramePushLoop.h"
#include "VnSimulatorVideo/Stream/FramePusherFactory.h"
#include "VnSimulatorVideo/Stream/OverlayStage.h"
#include "VnSimulatorVideo/Stream/SpareFramePushers.h"
#include "VnSimulatorVideo/Stream/StreamLifecycle.h"
#include "VnSimulatorVideo/Stream/SurfaceMount.h"
#include "VnSimulatorVideo/Writers/RecordingFileWriter.h"
#include "VnVideoCore/Commands/VideoStreamConfiguration.h"
#include "VnVideoCore/Commands/VideoStreamOperation.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "vnbase/threading/Mutex.h"
#include "vnbase/threading/ThreadRole.h"
#include "vnbase/threading/ThreadSafety.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class SimulatorVideoStream final : public Actor,
                                   public VideoStreamOperation,
                                   public FramePushLoop::Target,
                                   public std::enable_shared_from_this<SimulatorVideoStream> {
 public:
  // The front end's: the cadence from the frame rate, the system clock, no recording.
  static std::shared_ptr<SimulatorVideoStream> make(std::shared_ptr<Framebuffer> framebuffer,
                                                    VideoStreamConfiguration configuration,
                                                    VideoStreamEdgeInsets edgeInsets, Logger logger);
  // With a recording writer the canvas is fixed at the first mount unless the file carries size
  // changes.
  static std::shared_ptr<SimulatorVideoStream> make(std::shared_ptr<Framebuffer> framebuffer,
                                                    VideoStreamConfiguration configuration,
                                                    VideoStreamEdgeInsets edgeInsets, VideoStreamCadence cadence,
                                                    Logger logger,
                                                    std::shared_ptr<RecordingFileWriter> encodedSampleConsumerOverride,
                                                    std::shared_ptr<const Clock> clock);
  // Makes a stream and starts it into the consumer.
  static Task<std::shared_ptr<SimulatorVideoStream>> start(std::shared_ptr<Framebuffer> framebuffer,
                                                           VideoStreamConfiguration configuration,
                                                           VideoStreamEdgeInsets edgeInsets,
                                                           std::shared_ptr<DataConsumer> consumer, Logger logger);
  ~SimulatorVideoStream() override;

  // Attaches and returns once the first surface is mounted.
  Task<void> startStreaming(std::shared_ptr<DataConsumer> consumer) override;
  // For good; the frames in flight reach the sink before its end of file.
  Task<void> stopStreaming() override;
  // Returns once the stream is stopped; cancelling the wait stops the stream.
  Task<void> awaitCompletion() override;

  // From any thread: the mounted frame again as a key frame, soon.
  void requestKeyFrame();
  Task<void> writeTimedMetadata(std::string text);
  // From any thread.
  void setOverlayLayout(std::shared_ptr<OverlayLayout> renderer);
  Task<void> updateOverlayBuffer(std::shared_ptr<vnp::cv::PixelBuffer> buffer);
  // PNG bytes of the mounted frame as composited, overlay included; still works after a stop.
  Task<std::vector<std::uint8_t>> captureCompositedScreenshot();
  Task<VideoEncoderStats> currentEncoderStats();
  FramebufferStats currentFramebufferStats() const { return framebuffer_->currentStats(); }
  std::optional<Clock::Instant> framebufferStatsStartTime() const { return framebuffer_->statsStartTime(); }
  // The anchor when given, else the uptime of frame 0.
  Task<double> mediaOrigin(std::optional<double> anchor);
  // One push with the trigger's key flag.
  Task<void> pushTriggered(FrameTrigger trigger);
  // The push loop's: one push per trigger, an overlay-only one skipped while the surface may be half
  // drawn since the last rendered frame, any skipped while a drawing is under way or that tore it.
  Task<std::optional<Clock::Duration>> pushFor(FrameTrigger trigger) override;

  const VideoStreamCadence& cadence() const { return cadence_; }
  // What the stream paces, stamps and measures by.
  const std::shared_ptr<const Clock>& clock() const { return clock_; }

 private:
  SimulatorVideoStream(std::shared_ptr<Framebuffer> framebuffer, VideoStreamConfiguration configuration,
                       VideoStreamEdgeInsets edgeInsets, VideoStreamCadence cadence, Logger logger,
                       std::shared_ptr<RecordingFileWriter> encodedSampleConsumerOverride,
                       std::shared_ptr<const Clock> clock, vnp::dispatch::DedicatedQueue queue);

  static Task<void> isolatedStartStreaming(std::shared_ptr<SimulatorVideoStream> self,
                                           std::shared_ptr<DataConsumer> consumer);
  static Task<void> isolatedStopStreaming(std::shared_ptr<SimulatorVideoStream> self);
  static Task<std::uint64_t> registerStopAwaiter(std::shared_ptr<SimulatorVideoStream> self,
                                                 std::shared_ptr<AsyncEvent<void>> waiter);
  static Task<void> completionAwaitCancelled(std::weak_ptr<SimulatorVideoStream> stream, std::uint64_t key);
  static Task<void> eventLoop(std::weak_ptr<SimulatorVideoStream> stream,
                              std::shared_ptr<FramebufferAttachment> attachment);
  static Task<std::optional<Clock::Duration>> isolatedPush(std::shared_ptr<SimulatorVideoStream> self,
                                                           FrameTrigger trigger);
  static Task<void> isolatedKeyFrame(std::weak_ptr<SimulatorVideoStream> stream);
  static Task<void> isolatedLayOutOverlay(std::shared_ptr<SimulatorVideoStream> self);
  static Task<void> isolatedWriteTimedMetadata(std::shared_ptr<SimulatorVideoStream> self, std::string text);
  static Task<void> isolatedUpdateOverlayBuffer(std::shared_ptr<SimulatorVideoStream> self,
                                                std::shared_ptr<vnp::cv::PixelBuffer> buffer);
  static Task<std::vector<std::uint8_t>> isolatedScreenshot(std::shared_ptr<SimulatorVideoStream> self);
  static Task<VideoEncoderStats> isolatedEncoderStats(std::shared_ptr<SimulatorVideoStream> self);
  static Task<double> isolatedMediaOrigin(std::shared_ptr<SimulatorVideoStream> self, std::optional<double> anchor);
  static Task<void> isolatedPushTriggered(std::shared_ptr<SimulatorVideoStream> self, FrameTrigger trigger);

  // On the actor.
  std::shared_ptr<DataConsumer> consumer() const VN_REQUIRES(onActor_);
  std::shared_ptr<VideoStreamOutput> output() const VN_REQUIRES(onActor_);
  void handle(const FramebufferEvent& event) VN_REQUIRES(onActor_);
  void mountSurface(const IOSurfaceRef& surface) VN_REQUIRES(onActor_);
  void reconcileMount() VN_REQUIRES(onActor_);
  void mount(std::shared_ptr<vnp::cv::PixelBuffer> pixelBuffer, std::map<std::string, std::string> attributes,
             std::shared_ptr<DataConsumer> consumer) VN_REQUIRES(onActor_);
  std::shared_ptr<FramePusher> newFramePusher(const std::shared_ptr<DataConsumer>& consumer) const
      VN_REQUIRES(onActor_);
  void prepareSpareFramePushers() VN_REQUIRES(onActor_);
  // False when no frame went out because a drawing was under way or tore the reads, or the sink had no
  // room; its key frame is kept for the next push.
  bool pushFrame(bool forceKeyFrame) VN_REQUIRES(onActor_);
  // One read, of a copy made first when asked, and unless it was torn, the frame's submission.
  // Submitted also stands for a push with nothing to read or nowhere to send.
  enum class ReadOutcome { submitted, heldBack, torn, sinkFull };
  ReadOutcome readAndSubmit(bool forceKeyFrame, bool copyFirst) VN_REQUIRES(onActor_);
  bool mountAtDrawnTurn() VN_REQUIRES(onActor_);
  void holdBack(bool forceKeyFrame) VN_REQUIRES(onActor_);
  ReadOutcome tornRead(bool forceKeyFrame) VN_REQUIRES(onActor_);
  void layOutOverlay() VN_REQUIRES(onActor_);
  void noteOverlayChange(const std::optional<OverlayStage::Change>& change) VN_REQUIRES(onActor_);
  // Keeps a short task of the stream's, dropping those that have ended.
  void own(TaskHandle<void> task);

  const std::shared_ptr<Framebuffer> framebuffer_;
  const VideoStreamConfiguration configuration_;
  const VideoStreamEdgeInsets edgeInsets_;
  const VideoStreamCadence cadence_;
  const std::shared_ptr<RecordingFileWriter> encodedSampleConsumerOverride_;
  const Logger logger_;
  const std::shared_ptr<const Clock> clock_;
  const vnp::dispatch::DedicatedQueue queue_;
  const FramePusherFactory pusherFactory_;

  // Held by the stream's operations, which run on its strand (its queue's thread): each says so
  // where it begins.
  const vnbase::ThreadRole onActor_;
  StreamLifecycle lifecycle_ VN_GUARDED_BY(onActor_);
  SurfaceMount mount_ VN_GUARDED_BY(onActor_);
  // Laid out from any thread: it keeps its own lock.
  OverlayStage overlay_;
  SpareFramePushers spareFramePushers_ VN_GUARDED_BY(onActor_);
  FramePushLoop pushLoop_ VN_GUARDED_BY(onActor_);
  std::shared_ptr<FramePusher> framePusher_ VN_GUARDED_BY(onActor_);
  std::optional<VideoStreamFrameWriters> frameWriters_ VN_GUARDED_BY(onActor_);
  std::shared_ptr<TimedMetadataConsumer> timedMetadataConsumer_ VN_GUARDED_BY(onActor_);
  bool keyFrameHeldBack_ VN_GUARDED_BY(onActor_) = false;
  // The last push (a tick's, a key frame's or a remount's) found a drawing under way: at a fixed
  // rate, the device's word that it is done pushes the frame then, not a whole tick later.
  bool tickAwaitsDrawing_ VN_GUARDED_BY(onActor_) = false;
  double timeAtFirstFrame_ VN_GUARDED_BY(onActor_) = 0;
  double wallClockAtFirstFrame_ VN_GUARDED_BY(onActor_) = 0;
  double timeAtLastPush_ VN_GUARDED_BY(onActor_) = 0;
  std::uint64_t frameNumber_ VN_GUARDED_BY(onActor_) = 0;
  vnbase::Mutex ownedTasksLock_;
  std::vector<TaskHandle<void>> ownedTasks_ VN_GUARDED_BY(ownedTasksLock_);
};

}  // namespace vn
