#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/FourCharCode.h"
#include "VnSimulatorVideo/Cadence/CadenceStats.h"
#include "VnSimulatorVideo/Cadence/FrameCadence.h"
#include "VnSimulatorVideo/Cadence/WallClock.h"
#include "VnSimulatorVideo/Encoding/BitmapFramePusher.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"
#include "vnp/cm/FormatDescription.h"

namespace vn {
namespace {

namespace cv = vnp::cv;

constexpr std::uint64_t kLazyFramesPerSecond = 60;

std::optional<std::uint32_t> seedOf(const std::shared_ptr<cv::PixelBuffer>& pixelBuffer) {
  if (!pixelBuffer || !pixelBuffer->ioSurface()) return std::nullopt;
  return pixelBuffer->ioSurface()->seed();
}

// A display's surface size as whole pixels, or nothing when it is 0, fractional or beyond a buffer.
std::optional<std::pair<std::int64_t, std::int64_t>> wholePixelSize(const SimulatorDisplayGeometry& geometry) {
  const auto size = geometry.surfacePixelSize();
  const double limit = static_cast<double>(cv::kMaximumPixelBufferDimension);
  for (double side : {size.width, size.height}) {
    if (!(side > 0 && side <= limit) || std::trunc(side) != side) return std::nullopt;
  }
  return std::pair{static_cast<std::int64_t>(size.width), static_cast<std::int64_t>(size.height)};
}

}  // namespace

std::map<std::string, std::string> bitmapStreamPixelBufferAttributes(cv::PixelBuffer& pixelBuffer) {
  std::size_t left = 0;
  std::size_t right = 0;
  std::size_t top = 0;
  std::size_t bottom = 0;
  pixelBuffer.extendedPixels(&left, &right, &top, &bottom);
  return {{"width", std::to_string(pixelBuffer.width())},
          {"height", std::to_string(pixelBuffer.height())},
          {"row_size", std::to_string(pixelBuffer.bytesPerRow())},
          {"frame_size", std::to_string(pixelBuffer.dataSize())},
          {"padding_column_left", std::to_string(left)},
          {"padding_column_right", std::to_string(right)},
          {"padding_row_top", std::to_string(top)},
          {"padding_row_bottom", std::to_string(bottom)},
          {"format", fourCharCodeString(pixelBuffer.pixelFormatType())}};
}

SimulatorVideoStream::SimulatorVideoStream(std::shared_ptr<Framebuffer> framebuffer,
                                           VideoStreamConfiguration configuration, VideoStreamEdgeInsets edgeInsets,
                                           VideoStreamCadence cadence, Logger logger,
                                           std::shared_ptr<RecordingFileWriter> encodedSampleConsumerOverride,
                                           std::shared_ptr<const Clock> clock, vnp::dispatch::DedicatedQueue queue)
    : Actor(Strand(queue)),
      framebuffer_(std::move(framebuffer)),
      configuration_(std::move(configuration)),
      edgeInsets_(edgeInsets),
      cadence_(cadence),
      encodedSampleConsumerOverride_(std::move(encodedSampleConsumerOverride)),
      logger_(std::move(logger)),
      clock_(std::move(clock)),
      queue_(std::move(queue)),
      compositor_(edgeInsets) {
  if (encodedSampleConsumerOverride_ && !encodedSampleConsumerOverride_->carriesFrameSizeChanges()) {
    canvasPolicy_ = CanvasPolicy::fixedAtFirstMount();
  }
}

std::shared_ptr<SimulatorVideoStream> SimulatorVideoStream::make(std::shared_ptr<Framebuffer> framebuffer,
                                                                 VideoStreamConfiguration configuration,
                                                                 VideoStreamEdgeInsets edgeInsets, Logger logger) {
  const VideoStreamCadence cadence = VideoStreamCadence::forFramesPerSecond(configuration.framesPerSecond());
  return make(std::move(framebuffer), std::move(configuration), edgeInsets, cadence, std::move(logger), nullptr,
              continuousClock());
}

std::shared_ptr<SimulatorVideoStream> SimulatorVideoStream::make(
    std::shared_ptr<Framebuffer> framebuffer, VideoStreamConfiguration configuration, VideoStreamEdgeInsets edgeInsets,
    VideoStreamCadence cadence, Logger logger, std::shared_ptr<RecordingFileWriter> encodedSampleConsumerOverride,
    std::shared_ptr<const Clock> clock) {
  vnp::dispatch::DedicatedQueue queue("com.quorvel.VnSimulatorVideo.stream");
  return std::shared_ptr<SimulatorVideoStream>(
      new SimulatorVideoStream(std::move(framebuffer), std::move(configuration), edgeInsets, cadence, std::move(logger),
                               std::move(encodedSampleConsumerOverride), std::move(clock), std::move(queue)));
}

Task<std::shared_ptr<SimulatorVideoStream>> SimulatorVideoStream::start(std::shared_ptr<Framebuffer> framebuffer,
                                                                        VideoStreamConfiguration configuration,
                                                                        VideoStreamEdgeInsets edgeInsets,
                                                                        std::shared_ptr<DataConsumer> consumer,
                                                                        Logger logger) {
  auto stream = make(std::move(framebuffer), std::move(configuration), edgeInsets, std::move(logger));
  co_await stream->startStreaming(std::move(consumer));
  co_return stream;
}

SimulatorVideoStream::~SimulatorVideoStream() {
  // Released while running: stop following the display and pushing; pushers and the sink are left.
  if (const Session* running = session()) {
    running->attachment->cancel();
    running->eventTask.cancel();
  }
  if (lazyTriggers_) lazyTriggers_->finish();
  if (framePusherTask_) framePusherTask_->cancel();
  std::lock_guard lock(ownedTasksLock_);
  for (const auto& task : ownedTasks_) task.cancel();
}

void SimulatorVideoStream::own(TaskHandle<void> task) {
  std::lock_guard lock(ownedTasksLock_);
  std::erase_if(ownedTasks_, [](const TaskHandle<void>& owned) { return owned.isFinished(); });
  ownedTasks_.push_back(std::move(task));
}

const SimulatorVideoStream::Session* SimulatorVideoStream::session() const {
  if (const auto* starting = std::get_if<Starting>(&lifecycle_)) return &starting->session;
  if (const auto* streaming = std::get_if<Streaming>(&lifecycle_)) return &streaming->session;
  return nullptr;
}

std::shared_ptr<DataConsumer> SimulatorVideoStream::consumer() const {
  const Session* running = session();
  return running != nullptr ? running->consumer : nullptr;
}

std::shared_ptr<VideoStreamOutput> SimulatorVideoStream::output() const {
  const Session* running = session();
  return running != nullptr ? running->output : nullptr;
}

std::optional<VideoFrameSource> SimulatorVideoStream::canvas() const {
  if (const auto* fixed = std::get_if<CanvasPolicy::Fixed>(&canvasPolicy_.value())) return fixed->canvas;
  return mountedSource_;
}

// Start

Task<void> SimulatorVideoStream::startStreaming(std::shared_ptr<DataConsumer> consumer) {
  return isolated(isolatedStartStreaming(shared_from_this(), std::move(consumer)));
}

Task<void> SimulatorVideoStream::isolatedStartStreaming(std::shared_ptr<SimulatorVideoStream> self,
                                                        std::shared_ptr<DataConsumer> consumer) {
  if (std::holds_alternative<Starting>(self->lifecycle_) || std::holds_alternative<Streaming>(self->lifecycle_)) {
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::StartAlreadyStarted{});
  }
  if (std::holds_alternative<Stopped>(self->lifecycle_))
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::StartWhenStopped{});
  std::shared_ptr<FramebufferAttachment> attachment = self->framebuffer_->attach();
  TaskHandle<void> eventTask = spawn(self->strand(), eventLoop(self, attachment));
  auto output = std::make_shared<VideoStreamOutput>(consumer);
  self->lifecycle_ = Starting{Session{std::move(consumer), std::move(output), attachment, eventTask}, {}};
  self->displayConfiguration_ = attachment->initialConfiguration();
  if (IOSurfaceRef surface = attachment->initialSurface()) {
    self->latestSurface_ = surface;
    std::exception_ptr failure;
    try {
      self->mountSurface(surface);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->failPendingStart(failure);
      std::rethrow_exception(failure);
    }
    self->pushFrame(false);
  }
  if (auto* starting = std::get_if<Starting>(&self->lifecycle_)) {
    auto waiter = std::make_shared<AsyncEvent<void>>();
    starting->startAwaiters.push_back(waiter);
    co_await waiter->wait();
  }
}

void SimulatorVideoStream::failPendingStart(const std::exception_ptr& error) {
  auto* starting = std::get_if<Starting>(&lifecycle_);
  if (starting == nullptr) return;
  Starting ended = std::move(*starting);
  lifecycle_ = Idle{};
  ended.session.eventTask.cancel();
  ended.session.attachment->cancel();
  for (const auto& waiter : ended.startAwaiters) waiter->fail(error);
}

// Stop

Task<void> SimulatorVideoStream::stopStreaming() { return isolated(isolatedStopStreaming(shared_from_this())); }

Task<void> SimulatorVideoStream::isolatedStopStreaming(std::shared_ptr<SimulatorVideoStream> self) {
  if (std::holds_alternative<Idle>(self->lifecycle_))
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::StopWithoutConsumer{});
  if (std::holds_alternative<Stopped>(self->lifecycle_)) co_return;
  std::vector<std::shared_ptr<AsyncEvent<void>>> startAwaiters;
  if (auto* starting = std::get_if<Starting>(&self->lifecycle_)) startAwaiters = std::move(starting->startAwaiters);
  const Session ending = *self->session();
  self->lifecycle_ = Stopped{};
  ending.attachment->cancel();
  ending.eventTask.cancel();

  // The pushers complete their frames before the sink hears the end of its stream: a sink that
  // closes at end of file must not receive frames afterwards.
  FramePusherPool spares = std::move(self->spareFramePushers_);
  self->spareFramePushers_ = {};
  for (const auto& [source, pusher] : spares.pushers) self->tearDown(pusher, "the stream stopped");
  self->preparesForDisplaySwitches_ = false;
  self->displayConfiguration_.reset();
  self->mountedSource_.reset();
  self->latestSurface_.reset();
  std::optional<std::string> tearDownFailure;
  if (self->framePusher_) {
    try {
      self->framePusher_->tearDown();
    } catch (const std::exception& error) {
      tearDownFailure = errorText(error);
    }
  }
  ending.consumer->consumeEndOfFile();

  self->timedMetadataConsumer_.reset();
  self->frameWriters_.reset();
  self->compositor_.dropPool();
  self->compositor_.overlayBuffer.reset();
  self->cadenceTeardown();
  self->resumeStopAwaiters();
  const auto stopped =
      std::make_exception_ptr(SimulatorVideoStreamError(SimulatorVideoStreamError::StartWhenStopped{}));
  for (const auto& waiter : startAwaiters) waiter->fail(stopped);
  if (tearDownFailure)
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToTearDownFramePusher{*tearDownFailure});
}

void SimulatorVideoStream::cadenceTeardown() {
  if (lazyTriggers_) lazyTriggers_->finish();
  lazyTriggers_.reset();
  if (framePusherTask_) framePusherTask_->cancel();
  framePusherTask_.reset();
}

void SimulatorVideoStream::resumeStopAwaiters() {
  auto waiters = std::move(stopAwaiters_);
  stopAwaiters_.clear();
  for (const auto& [key, waiter] : waiters) waiter->happen();
}

// Completion

Task<void> SimulatorVideoStream::awaitCompletion() {
  auto self = shared_from_this();
  auto waiter = std::make_shared<AsyncEvent<void>>();
  const std::uint64_t key = co_await self->isolated(registerStopAwaiter(self, waiter));
  std::weak_ptr<SimulatorVideoStream> weak = self;
  self.reset();
  co_await waiter->waitCancellingWith([weak, key] {
    // Cancelling a waiter stops the stream; the waiter then returns normally.
    if (auto stream = weak.lock()) stream->own(spawn(stream->strand(), completionAwaitCancelled(weak, key)));
  });
}

Task<std::uint64_t> SimulatorVideoStream::registerStopAwaiter(std::shared_ptr<SimulatorVideoStream> self,
                                                              std::shared_ptr<AsyncEvent<void>> waiter) {
  const std::uint64_t key = self->nextStopAwaiter_++;
  if (std::holds_alternative<Stopped>(self->lifecycle_)) {
    waiter->happen();
  } else {
    self->stopAwaiters_[key] = std::move(waiter);
  }
  co_return key;
}

Task<void> SimulatorVideoStream::completionAwaitCancelled(std::weak_ptr<SimulatorVideoStream> stream,
                                                          std::uint64_t key) {
  auto self = stream.lock();
  if (!self) co_return;
  try {
    co_await isolatedStopStreaming(self);
  } catch (...) {
    // The waiter returns whatever the stop did.
  }
  if (auto it = self->stopAwaiters_.find(key); it != self->stopAwaiters_.end()) {
    auto waiter = std::move(it->second);
    self->stopAwaiters_.erase(it);
    waiter->happen();
  }
}

// Public operations

void SimulatorVideoStream::requestKeyFrame() { own(spawn(strand(), isolatedKeyFrame(weak_from_this()))); }

Task<void> SimulatorVideoStream::isolatedKeyFrame(std::weak_ptr<SimulatorVideoStream> stream) {
  if (auto self = stream.lock()) self->pushFrame(true);
  co_return;
}

Task<void> SimulatorVideoStream::writeTimedMetadata(std::string text) {
  auto self = shared_from_this();
  co_await isolated([](std::shared_ptr<SimulatorVideoStream> self, std::string text) -> Task<void> {
    if (self->timedMetadataConsumer_) self->timedMetadataConsumer_->writeTimedMetadata(text, *self->logger_);
    co_return;
  }(self, std::move(text)));
}

void SimulatorVideoStream::setOverlayLayout(std::shared_ptr<OverlayLayout> renderer) {
  {
    std::lock_guard lock(overlayLayoutLock_);
    overlayLayout_ = std::move(renderer);
  }
  own(spawn(strand(), isolatedLayOutOverlay(shared_from_this())));
}

Task<void> SimulatorVideoStream::isolatedLayOutOverlay(std::shared_ptr<SimulatorVideoStream> self) {
  self->layOutOverlay();
  co_return;
}

void SimulatorVideoStream::layOutOverlay() {
  std::shared_ptr<OverlayLayout> renderer;
  {
    std::lock_guard lock(overlayLayoutLock_);
    renderer = overlayLayout_;
  }
  if (!renderer || !mountedSource_) return;
  const VideoFrameSource target = canvas().value_or(*mountedSource_);
  std::shared_ptr<cv::PixelBuffer> buffer =
      renderer->layOut(mountedSource_->width, mountedSource_->height, target.width, target.height);
  if (buffer) {
    overlaySize_ = std::pair{static_cast<std::int64_t>(buffer->width()), static_cast<std::int64_t>(buffer->height())};
  }
  applyOverlayBuffer(std::move(buffer));
}

Task<void> SimulatorVideoStream::updateOverlayBuffer(std::shared_ptr<cv::PixelBuffer> buffer) {
  co_await isolated(
      [](std::shared_ptr<SimulatorVideoStream> self, std::shared_ptr<cv::PixelBuffer> buffer) -> Task<void> {
        self->applyOverlayBuffer(std::move(buffer));
        co_return;
      }(shared_from_this(), std::move(buffer)));
}

void SimulatorVideoStream::applyOverlayBuffer(std::shared_ptr<cv::PixelBuffer> buffer) {
  std::string change;
  bool needsKeyFrame = false;
  if (buffer) {
    if (overlaySize_ && (overlaySize_->first != static_cast<std::int64_t>(buffer->width()) ||
                         overlaySize_->second != static_cast<std::int64_t>(buffer->height()))) {
      logger_->log("Ignoring an overlay laid out for an earlier canvas");
      return;
    }
    if (compositor_.overlayBuffer == buffer) {
      change = "contents updated";
    } else {
      compositor_.overlayBuffer = std::move(buffer);
      change = "buffer swapped";
      needsKeyFrame = true;
    }
  } else {
    needsKeyFrame = compositor_.overlayBuffer != nullptr;
    compositor_.overlayBuffer.reset();
    change = "cleared";
  }
  logger_->log("Overlay " + change + " (frame=" + std::to_string(frameNumber_) + ")");
  if (cadence_.isLazy() && lazyTriggers_) {
    if (needsKeyFrame) {
      lazyTriggers_->noteKeyFrameNeeded();
    } else {
      lazyTriggers_->signal();
    }
  }
}

Task<std::vector<std::uint8_t>> SimulatorVideoStream::captureCompositedScreenshot() {
  co_return co_await isolated([](std::shared_ptr<SimulatorVideoStream> self) -> Task<std::vector<std::uint8_t>> {
    if (!self->pixelBuffer_) throw SimulatorVideoStreamError(SimulatorVideoStreamError::NoPixelBufferForScreenshot{});
    std::shared_ptr<OverlayLayout> renderer;
    {
      std::lock_guard lock(self->overlayLayoutLock_);
      renderer = self->overlayLayout_;
    }
    // A letterboxed screenshot has the screen's size, so its overlay is drawn afresh for that size.
    std::shared_ptr<cv::PixelBuffer> screenOverlay;
    if (self->compositor_.letterboxes() && self->compositor_.overlayBuffer && renderer && self->mountedSource_) {
      screenOverlay = renderer->snapshot(self->mountedSource_->width, self->mountedSource_->height);
    }
    cv::PixelBuffer& frame = *self->pixelBuffer_;
    frame.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    std::vector<std::uint8_t> png;
    try {
      png = self->compositor_.screenshotPNG(frame, screenOverlay.get());
    } catch (...) {
      frame.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
      throw;
    }
    frame.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    co_return png;
  }(shared_from_this()));
}

Task<VideoEncoderStats> SimulatorVideoStream::currentEncoderStats() {
  co_return co_await isolated([](std::shared_ptr<SimulatorVideoStream> self) -> Task<VideoEncoderStats> {
    std::optional<VideoEncoderStats> stats;
    if (self->framePusher_) stats = self->framePusher_->currentStats();
    co_return stats.value_or(VideoEncoderStats{});
  }(shared_from_this()));
}

Task<double> SimulatorVideoStream::mediaOrigin(std::optional<double> anchor) {
  co_return co_await isolated(
      [](std::shared_ptr<SimulatorVideoStream> self, std::optional<double> anchor) -> Task<double> {
        co_return anchor.value_or(self->timeAtFirstFrame_);
      }(shared_from_this(), anchor));
}

Task<void> SimulatorVideoStream::pushTriggered(std::optional<std::uint64_t>, FrameTrigger trigger) {
  co_await isolated([](std::shared_ptr<SimulatorVideoStream> self, FrameTrigger trigger) -> Task<void> {
    self->pushFrame(trigger.forceKeyFrame);
    co_return;
  }(shared_from_this(), trigger));
}

// Events

Task<void> SimulatorVideoStream::eventLoop(std::weak_ptr<SimulatorVideoStream> stream,
                                           std::shared_ptr<FramebufferAttachment> attachment) {
  for (;;) {
    std::optional<FramebufferEvent> event = co_await attachment->events().next();
    if (!event) co_return;
    // Held only while handling: an event after the stream is gone is dropped.
    if (auto self = stream.lock()) self->handle(*event);
  }
}

void SimulatorVideoStream::handle(const FramebufferEvent& event) {
  std::visit(Overloaded{
                 [&](const FramebufferEvent::SurfaceChanged& changed) {
                   if (!changed.surface) return;
                   latestSurface_ = changed.surface;
                   reconcileMount();
                   prepareSpareFramePushers();
                 },
                 [&](const FramebufferEvent::ConfigurationChanged& changed) {
                   displayConfiguration_ = changed.configuration;
                   reconcileMount();
                   prepareSpareFramePushers();
                 },
                 [&](const FramebufferEvent::FrameRendered&) {
                   if (!cadence_.isLazy()) return;
                   presentedSurfaceSeed_ = seedOf(pixelBuffer_);
                   if (lazyTriggers_) lazyTriggers_->noteFrameRendered();
                 },
                 [&](const FramebufferEvent::Ended& ended) {
                   logger_->log("Framebuffer ended: " + ended.error.description());
                   failPendingStart(std::make_exception_ptr(ended.error));
                 },
             },
             event.value());
}

// Mounting

void SimulatorVideoStream::mountSurface(const IOSurfaceRef& surface) {
  std::shared_ptr<cv::PixelBuffer> pixelBuffer;
  if (cv::Return status = cv::PixelBuffer::createWithIOSurface(surface, &pixelBuffer); status != cv::kReturnSuccess) {
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToCreatePixelBufferFromSurface{status});
  }
  if (!pixelBuffer)
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToCreatePixelBufferFromSurfaceNil{});
  std::shared_ptr<DataConsumer> sink = consumer();
  if (!sink) throw SimulatorVideoStreamError(SimulatorVideoStreamError::MountSurfaceWithoutConsumer{});
  std::map<std::string, std::string> attributes = bitmapStreamPixelBufferAttributes(*pixelBuffer);
  logger_->log("Mounting Surface " + std::to_string(surface->id()) +
               " with Attributes: " + CollectionInformation::oneLineDescription(attributes));
  mount(std::move(pixelBuffer), std::move(attributes), std::move(sink));
}

SimulatorDisplayRotation SimulatorVideoStream::interfaceRotation(const cv::PixelBuffer& pixelBuffer) const {
  if (!displayConfiguration_) return SimulatorDisplayRotation::upright;
  std::vector<SimulatorDisplayGeometry> geometries;
  if (const auto* transitioning =
          std::get_if<SimulatorDisplayConfiguration::Phase::Transitioning>(&displayConfiguration_->phase.value());
      transitioning != nullptr && transitioning->incoming) {
    geometries.push_back(transitioning->incoming->geometry());
  }
  std::visit(Overloaded{
                 [&](const SimulatorDisplayConfiguration::ActiveDisplay::Identified& active) {
                   geometries.push_back(active.display.geometry());
                 },
                 [&](const SimulatorDisplayConfiguration::ActiveDisplay::Unidentified& active) {
                   geometries.push_back(active.geometry);
                 },
                 [](const auto&) {},
             },
             displayConfiguration_->active.value());
  for (const SimulatorDisplay& display : displayConfiguration_->displays) geometries.push_back(display.geometry());
  for (const SimulatorDisplayGeometry& geometry : geometries) {
    const auto size = geometry.surfacePixelSize();
    if (size.width == static_cast<double>(pixelBuffer.width()) &&
        size.height == static_cast<double>(pixelBuffer.height())) {
      return geometry.rotation;
    }
  }
  return SimulatorDisplayRotation::upright;
}

void SimulatorVideoStream::reconcileMount() {
  if (!latestSurface_) return;
  if (pixelBuffer_ && mountedSource_ && pixelBuffer_->ioSurface() &&
      pixelBuffer_->ioSurface()->id() == latestSurface_->id()) {
    const SimulatorDisplayRotation rotation = interfaceRotation(*pixelBuffer_);
    auto width = static_cast<std::int64_t>(pixelBuffer_->width());
    auto height = static_cast<std::int64_t>(pixelBuffer_->height());
    if (SimulatorDisplayRotations::isQuarterTurn(rotation)) std::swap(width, height);
    if (compositor_.rotation() == rotation && width == mountedSource_->width && height == mountedSource_->height &&
        pixelBuffer_->pixelFormatType() == mountedSource_->pixelFormat) {
      return;
    }
  }
  std::exception_ptr failure;
  try {
    mountSurface(latestSurface_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger_->log("Failed to mount surface " + std::to_string(latestSurface_->id()) +
                 ", keeping the mounted one until the next display event: " + errorText(failure));
    failPendingStart(failure);
    return;
  }
  pushFrame(true);
}

void SimulatorVideoStream::mount(std::shared_ptr<cv::PixelBuffer> pixelBuffer,
                                 std::map<std::string, std::string> attributes,
                                 std::shared_ptr<DataConsumer> consumer) {
  if (!frameWriters_) frameWriters_ = configuration_.format.frameWriters();
  const SimulatorDisplayRotation rotation = interfaceRotation(*pixelBuffer);
  VideoFrameSource source{static_cast<std::int64_t>(pixelBuffer->width()),
                          static_cast<std::int64_t>(pixelBuffer->height()), pixelBuffer->pixelFormatType()};
  if (SimulatorDisplayRotations::isQuarterTurn(rotation)) std::swap(source.width, source.height);

  std::shared_ptr<FramePusher> chosen;
  VideoFrameSource canvas = source;
  const auto* fixed = std::get_if<CanvasPolicy::Fixed>(&canvasPolicy_.value());
  if (fixed != nullptr && framePusher_) {
    chosen = framePusher_;
    canvas = fixed->canvas;
  } else if ((chosen = spareFramePushers_.take(source))) {
    logger_->log("Mounting with the frame pusher prepared for a " + source.description() + " surface");
  } else {
    chosen = newFramePusher(consumer);
    chosen->setup(source, edgeInsets_);
  }

  std::shared_ptr<FramePusher> previousPusher = framePusher_;
  std::optional<VideoFrameSource> previousSource = mountedSource_;
  pixelBuffer_ = pixelBuffer;
  pixelBufferAttributes_ = std::move(attributes);
  presentedSurfaceSeed_ = seedOf(pixelBuffer_);
  framePusher_ = chosen;
  mountedSource_ = source;
  if (std::holds_alternative<CanvasPolicy::FixedAtFirstMount>(canvasPolicy_.value())) {
    canvasPolicy_ = CanvasPolicy::fixed(canvas);
  }

  if (previousPusher && previousPusher != chosen) {
    if (!preparesForDisplaySwitches_ || !previousSource || *previousSource == source) {
      tearDown(previousPusher, "a surface swap");
    } else {
      previousPusher->completeFrames();
      if (auto displaced = spareFramePushers_.insert(*previousSource, previousPusher)) {
        tearDown(displaced, "being replaced by the previous one");
      }
    }
  }

  if (encodedSampleConsumerOverride_) {
    timedMetadataConsumer_ = encodedSampleConsumerOverride_;
  } else if (std::holds_alternative<VideoStreamFormat::CompressedVideo>(configuration_.format.value())) {
    timedMetadataConsumer_ =
        std::make_shared<TransportTimedMetadataConsumer>(output(), frameWriters_->timedMetadataWriter);
  }

  compositor_.configure(static_cast<std::int64_t>(pixelBuffer->width()),
                        static_cast<std::int64_t>(pixelBuffer->height()), rotation, canvas,
                        configuration_.scaleFactor());
  layOutOverlay();
  if (!edgeInsets_.isZero()) {
    logger_->info()->log("Composited pool includes edge insets (t=" + std::to_string(edgeInsets_.top) +
                         " b=" + std::to_string(edgeInsets_.bottom) + " l=" + std::to_string(edgeInsets_.left) + " r=" +
                         std::to_string(edgeInsets_.right) + "): w=" + std::to_string(compositor_.outputWidth()) +
                         "/h=" + std::to_string(compositor_.outputHeight()));
  }
  if (auto* starting = std::get_if<Starting>(&lifecycle_)) {
    Starting started = std::move(*starting);
    lifecycle_ = Streaming{std::move(started.session)};
    for (const auto& waiter : started.startAwaiters) waiter->happen();
  }
  if (!framePusherTask_) startPushLoop();
}

std::shared_ptr<FramePusher> SimulatorVideoStream::newFramePusher(const std::shared_ptr<DataConsumer>& consumer) {
  const VideoStreamFormat& format = configuration_.format;
  if (std::holds_alternative<VideoStreamFormat::BGRA>(format.value())) {
    return std::make_shared<BitmapFramePusher>(consumer, configuration_.scaleFactor(), logger_);
  }
  std::uint32_t codec = vnp::cm::kVideoCodecType_JPEG;
  if (const auto* compressed = std::get_if<VideoStreamFormat::CompressedVideo>(&format.value())) {
    codec = compressed->codec == VideoStreamCodec::h264 ? vnp::cm::kVideoCodecType_H264 : vnp::cm::kVideoCodecType_HEVC;
  }
  const VideoStreamFrameWriters writers = frameWriters_ ? *frameWriters_ : format.frameWriters();
  VideoToolboxEncoderSettings settings{format, configuration_.rateControl(), configuration_.keyFrameRate(), cadence_,
                                       encodedSampleConsumerOverride_ ? VideoEncodeSink::file : VideoEncodeSink::live};
  std::shared_ptr<EncodedSampleConsumer> sampleConsumer = encodedSampleConsumerOverride_;
  if (!sampleConsumer) {
    sampleConsumer = std::make_shared<DataConsumerEncodedSampleConsumer>(output(), writers.frameWriter);
  }
  return std::make_shared<VideoToolboxFramePusher>(
      std::move(settings), configuration_.scaleFactor(), codec, std::move(sampleConsumer), logger_,
      std::make_shared<EncoderStatsRecorder>(logger_, std::chrono::seconds(5), clock_));
}

void SimulatorVideoStream::tearDown(const std::shared_ptr<FramePusher>& pusher, const std::string& reason) {
  try {
    pusher->tearDown();
    logger_->log("Tore down a frame pusher after " + reason);
  } catch (const std::exception& error) {
    logger_->log("Failed to tear down a frame pusher after " + reason + ": " + errorText(error));
  }
}

void SimulatorVideoStream::prepareSpareFramePushers() {
  const std::shared_ptr<DataConsumer> sink = consumer();
  if (!std::holds_alternative<CanvasPolicy::FollowsSurface>(canvasPolicy_.value()) || !displayConfiguration_ || !sink ||
      !mountedSource_) {
    return;
  }
  std::vector<SimulatorDisplay> candidates;
  for (const SimulatorDisplay& display : displayConfiguration_->displays) {
    if (display.isIntegrated) candidates.push_back(display);
  }
  if (const auto* transitioning =
          std::get_if<SimulatorDisplayConfiguration::Phase::Transitioning>(&displayConfiguration_->phase.value());
      transitioning != nullptr && transitioning->incoming) {
    candidates.push_back(*transitioning->incoming);
  }
  std::vector<VideoFrameSource> sources;
  for (const SimulatorDisplay& display : candidates) {
    const auto size = wholePixelSize(display.geometry());
    if (!size) continue;
    VideoFrameSource source{size->first, size->second, cv::kPixelFormatType_32BGRA};
    if (SimulatorDisplayRotations::isQuarterTurn(display.rotation)) std::swap(source.width, source.height);
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
  }
  if (sources.size() <= 1) return;
  preparesForDisplaySwitches_ = true;
  for (const VideoFrameSource& source : sources) {
    if (source == *mountedSource_ || spareFramePushers_.contains(source)) continue;
    const std::string named = std::to_string(source.width) + "x" + std::to_string(source.height) + " " +
                              fourCharCodeString(source.pixelFormat) + " surface";
    try {
      std::shared_ptr<FramePusher> pusher = newFramePusher(sink);
      pusher->setup(source, edgeInsets_);
      std::shared_ptr<cv::PixelBuffer> blank;
      const vnp::cf::Dict attributes{{cv::kPixelBufferIOSurfacePropertiesKey, vnp::cf::Dict{}}};
      if (cv::Return status =
              cv::PixelBuffer::create(static_cast<std::size_t>(source.width), static_cast<std::size_t>(source.height),
                                      source.pixelFormat, &attributes, &blank);
          status != cv::kReturnSuccess || !blank) {
        throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToCreatePixelBufferFromSurface{status});
      }
      pusher->warm(blank);
      if (auto displaced = spareFramePushers_.insert(source, pusher)) {
        tearDown(displaced, "being replaced by a prepared one");
      }
      logger_->log("Prepared a frame pusher for a " + named);
    } catch (const std::exception& error) {
      logger_->log("Failed to prepare a frame pusher for a " + named + ": " + errorText(error));
    }
  }
}

// Pushing

void SimulatorVideoStream::startPushLoop() {
  std::optional<std::uint64_t> framesPerSecond;
  if (const auto* eager = cadence_.asEager()) {
    framesPerSecond = eager->framesPerSecond;
  } else {
    lazyTriggers_ = std::make_shared<LazyFrameTriggers>(kLazyFramesPerSecond, clock_);
  }
  framePusherTask_ =
      spawn(Strand(), runFramePushLoop(weak_from_this(), lazyTriggers_, framesPerSecond, logger_, clock_));
}

Task<void> SimulatorVideoStream::runFramePushLoop(std::weak_ptr<SimulatorVideoStream> stream,
                                                  std::shared_ptr<LazyFrameTriggers> lazyTriggers,
                                                  std::optional<std::uint64_t> framesPerSecond, Logger logger,
                                                  std::shared_ptr<const Clock> clock) {
  std::optional<FrameCadence::Iterator> eager;
  std::optional<LazyFrameTriggers::AsyncIterator> lazy;
  std::optional<CadenceStats> stats;
  if (framesPerSecond) {
    eager.emplace(*framesPerSecond, clock);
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
      auto self = stream.lock();
      if (!self) co_return;
      duration = co_await self->isolated(isolatedPush(self, *trigger));
    }
    if (stats && duration) stats->record(*duration, trigger->overran);
  }
}

Task<std::optional<Clock::Duration>> SimulatorVideoStream::isolatedPush(std::shared_ptr<SimulatorVideoStream> self,
                                                                        FrameTrigger trigger) {
  if (trigger.overlayOnly) {
    // Nothing new was rendered: push only when the surface has not changed since the last
    // rendered frame, or it may be half drawn.
    std::optional<std::uint32_t> seed = seedOf(self->pixelBuffer_);
    const bool allowed = seed ? self->presentedSurfaceSeed_ == seed : !self->presentedSurfaceSeed_;
    if (!allowed) {
      self->keyFrameHeldBack_ = self->keyFrameHeldBack_ || trigger.forceKeyFrame;
      co_return std::nullopt;
    }
  }
  const Clock::Instant start = self->clock_->now();
  self->pushFrame(trigger.forceKeyFrame || self->keyFrameHeldBack_);
  self->keyFrameHeldBack_ = false;
  co_return self->clock_->now() - start;
}

void SimulatorVideoStream::pushFrame(bool forceKeyFrame) {
  const std::shared_ptr<DataConsumer> sink = consumer();
  if (!pixelBuffer_ || !sink || !framePusher_) return;
  if (!hasCapacityForFrame(*sink, *logger_)) return;
  const double now = seconds(clock_->now());
  if (frameNumber_ == 0) {
    timeAtFirstFrame_ = now;
    wallClockAtFirstFrame_ = wallClockSeconds();
  }
  const double previous = timeAtLastPush_;
  timeAtLastPush_ = now;
  const double frameDuration = previous > 0 ? now - previous : 0;
  const std::optional<std::uint32_t> seedBefore = seedOf(pixelBuffer_);
  pixelBuffer_->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  const std::shared_ptr<cv::PixelBuffer> composited = compositor_.composite(pixelBuffer_);
  try {
    framePusher_->writeEncodedFrame(composited, frameNumber_, timeAtFirstFrame_, frameDuration, forceKeyFrame);
  } catch (const std::exception& error) {
    logger_->log("Failed to submit frame " + std::to_string(frameNumber_) + " for encoding: " + errorText(error));
  }
  pixelBuffer_->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  if (seedBefore && seedOf(pixelBuffer_) != seedBefore) framePusher_->recordTornFrame();
  ++frameNumber_;
}

}  // namespace vn
