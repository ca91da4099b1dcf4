// Turns one simulator display into a continuous encoded video stream written into a byte sink. An
// actor on a queue of its own: encoders complete their frames on it and the raw pixel pusher writes
// into the sink from it, so the shared pool never blocks. It follows the framebuffer's events,
// mounts each surface (wrapped, never copied) and pushes it at its cadence into a frame pusher.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorVideo/Cadence/FrameTrigger.h"
#include "VnSimulatorVideo/Cadence/LazyFrameTriggers.h"
#include "VnSimulatorVideo/Cadence/VideoStreamCadence.h"
#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/FramePusherPool.h"
#include "VnSimulatorVideo/Encoding/TimedMetadataConsumer.h"
#include "VnSimulatorVideo/Encoding/VideoStreamEdgeInsets.h"
#include "VnSimulatorVideo/Encoding/VideoStreamOutput.h"
#include "VnSimulatorVideo/Overlay/OverlayCompositor.h"
#include "VnSimulatorVideo/Overlay/OverlayLayout.h"
#include "VnSimulatorVideo/Writers/RecordingFileWriter.h"
#include "VnVideoCore/Commands/VideoStreamConfiguration.h"
#include "VnVideoCore/Commands/VideoStreamOperation.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

// The description of a mounted pixel buffer: width, height, row_size, frame_size, the four
// padding values and format.
std::map<std::string, std::string> bitmapStreamPixelBufferAttributes(vnp::cv::PixelBuffer& pixelBuffer);

class SimulatorVideoStream final : public Actor,
                                   public VideoStreamOperation,
                                   public std::enable_shared_from_this<SimulatorVideoStream> {
 public:
  struct Session {
    std::shared_ptr<DataConsumer> consumer;
    // The way of encoded frames and chapter texts into the consumer.
    std::shared_ptr<VideoStreamOutput> output;
    std::shared_ptr<FramebufferAttachment> attachment;
    TaskHandle<void> eventTask;
  };
  struct Starting {
    Session session;
    std::vector<std::shared_ptr<AsyncEvent<void>>> startAwaiters;
  };
  struct Streaming {
    Session session;
  };
  struct Idle {};
  struct Stopped {};
  using Lifecycle = std::variant<Idle, Starting, Streaming, Stopped>;

  class CanvasPolicy {
   public:
    struct Fixed {
      VideoFrameSource canvas;
    };
    struct FollowsSurface {};
    struct FixedAtFirstMount {};
    using Case = std::variant<Fixed, FollowsSurface, FixedAtFirstMount>;
    static CanvasPolicy fixed(VideoFrameSource canvas) { return CanvasPolicy(Fixed{canvas}); }
    static CanvasPolicy followsSurface() { return CanvasPolicy(FollowsSurface{}); }
    static CanvasPolicy fixedAtFirstMount() { return CanvasPolicy(FixedAtFirstMount{}); }
    const Case& value() const { return value_; }

   private:
    explicit CanvasPolicy(Case value) : value_(value) {}
    Case value_;
  };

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
  Task<void> pushTriggered(std::optional<std::uint64_t> tick, FrameTrigger trigger);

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
  // The waiter's key; a stopped stream resolves the waiter at once.
  static Task<std::uint64_t> registerStopAwaiter(std::shared_ptr<SimulatorVideoStream> self,
                                                 std::shared_ptr<AsyncEvent<void>> waiter);
  static Task<void> completionAwaitCancelled(std::weak_ptr<SimulatorVideoStream> stream, std::uint64_t key);
  static Task<void> eventLoop(std::weak_ptr<SimulatorVideoStream> stream,
                              std::shared_ptr<FramebufferAttachment> attachment);
  static Task<void> runFramePushLoop(std::weak_ptr<SimulatorVideoStream> stream,
                                     std::shared_ptr<LazyFrameTriggers> lazyTriggers,
                                     std::optional<std::uint64_t> framesPerSecond, Logger logger,
                                     std::shared_ptr<const Clock> clock);
  static Task<std::optional<Clock::Duration>> isolatedPush(std::shared_ptr<SimulatorVideoStream> self,
                                                           FrameTrigger trigger);
  static Task<void> isolatedKeyFrame(std::weak_ptr<SimulatorVideoStream> stream);
  static Task<void> isolatedLayOutOverlay(std::shared_ptr<SimulatorVideoStream> self);

  // On the actor.
  const Session* session() const;
  std::shared_ptr<DataConsumer> consumer() const;
  std::shared_ptr<VideoStreamOutput> output() const;
  std::optional<VideoFrameSource> canvas() const;
  void resumeStopAwaiters();
  void failPendingStart(const std::exception_ptr& error);
  void cadenceTeardown();
  void handle(const FramebufferEvent& event);
  void mountSurface(const IOSurfaceRef& surface);
  void reconcileMount();
  SimulatorDisplayRotation interfaceRotation(const vnp::cv::PixelBuffer& pixelBuffer) const;
  void mount(std::shared_ptr<vnp::cv::PixelBuffer> pixelBuffer, std::map<std::string, std::string> attributes,
             std::shared_ptr<DataConsumer> consumer);
  void pushFrame(bool forceKeyFrame);
  void layOutOverlay();
  void applyOverlayBuffer(std::shared_ptr<vnp::cv::PixelBuffer> buffer);
  std::shared_ptr<FramePusher> newFramePusher(const std::shared_ptr<DataConsumer>& consumer);
  void tearDown(const std::shared_ptr<FramePusher>& pusher, const std::string& reason);
  void prepareSpareFramePushers();
  void startPushLoop();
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

  Lifecycle lifecycle_ = Idle{};
  std::map<std::uint64_t, std::shared_ptr<AsyncEvent<void>>> stopAwaiters_;
  std::uint64_t nextStopAwaiter_ = 0;
  std::optional<TaskHandle<void>> framePusherTask_;
  std::shared_ptr<LazyFrameTriggers> lazyTriggers_;
  std::optional<std::uint32_t> presentedSurfaceSeed_;
  bool keyFrameHeldBack_ = false;
  std::shared_ptr<vnp::cv::PixelBuffer> pixelBuffer_;
  std::optional<VideoFrameSource> mountedSource_;
  IOSurfaceRef latestSurface_;
  CanvasPolicy canvasPolicy_ = CanvasPolicy::followsSurface();
  double timeAtFirstFrame_ = 0;
  double wallClockAtFirstFrame_ = 0;
  double timeAtLastPush_ = 0;
  std::uint64_t frameNumber_ = 0;
  std::optional<std::map<std::string, std::string>> pixelBufferAttributes_;
  std::shared_ptr<FramePusher> framePusher_;
  mutable std::mutex overlayLayoutLock_;
  std::shared_ptr<OverlayLayout> overlayLayout_;
  std::optional<std::pair<std::int64_t, std::int64_t>> overlaySize_;
  FramePusherPool spareFramePushers_;
  bool preparesForDisplaySwitches_ = false;
  std::optional<SimulatorDisplayConfiguration> displayConfiguration_;
  std::optional<VideoStreamFrameWriters> frameWriters_;
  std::shared_ptr<TimedMetadataConsumer> timedMetadataConsumer_;
  OverlayCompositor compositor_;
  std::mutex ownedTasksLock_;
  std::vector<TaskHandle<void>> ownedTasks_;
};

}  // namespace vn
