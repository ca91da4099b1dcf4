/*
 * Runs the stream from attachment to end of file on a single strand. Public calls hop onto that
 * strand through isolated or spawn, and framebuffer events arrive there from a loop that holds the
 * stream weakly. Surfaces are noted, then mounted, which picks a frame pusher, sets up the
 * compositor and starts the push loop. Each push reads the mounted surface, composites it and
 * hands it to the pusher. A read that tears or must wait leaves its key frame request behind for
 * the next push.
 */
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"

#include <utility>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnSimulatorVideo/Cadence/WallClock.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"

namespace vn {

namespace cv = vnp::cv;

namespace {

// The stream's strand is its dedicated queue, so the queue's thread is where the actor runs.
bool runsStreamQueue(const void* queue) { return static_cast<const vnp::dispatch::Queue*>(queue)->isCurrent(); }

}  // namespace

// Later members are built from the earlier members, not from the parameters, because those have
// been moved from by then. The canvas policy depends on this: testing the override parameter there
// would find it empty. The strand takes the queue before the queue is moved into its member.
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
      pusherFactory_(configuration_, cadence_, encodedSampleConsumerOverride_, logger_, clock_),
      onActor_("the stream's actor", &runsStreamQueue, &queue_),
      mount_(encodedSampleConsumerOverride_ && !encodedSampleConsumerOverride_->carriesFrameSizeChanges()
                 ? SurfaceMount::CanvasPolicy::fixedAtFirstMount()
                 : SurfaceMount::CanvasPolicy::followsSurface()),
      overlay_(edgeInsets_, logger_),
      spareFramePushers_(edgeInsets_, logger_),
      pushLoop_(cadence_, logger_, clock_) {}

std::shared_ptr<SimulatorVideoStream> SimulatorVideoStream::make(std::shared_ptr<Framebuffer> framebuffer,
                                                                 VideoStreamConfiguration configuration,
                                                                 VideoStreamEdgeInsets edgeInsets, Logger logger) {
  // The cadence is worked out in a statement of its own because the configuration is moved away in
  // the call that follows.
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

// Released while running, the lifecycle stops following the display and the loop stops pushing;
// pushers and the sink are left.
SimulatorVideoStream::~SimulatorVideoStream() {
  // The tasks may be finishing or being added from other threads, so even the destructor takes the
  // lock before it cancels them.
  vnbase::MutexLock lock(ownedTasksLock_);
  for (const auto& task : ownedTasks_) task.cancel();
}

void SimulatorVideoStream::own(TaskHandle<void> task) {
  vnbase::MutexLock lock(ownedTasksLock_);
  // Finished tasks are swept out on each addition, so the list stays about as long as the number
  // of tasks still running.
  std::erase_if(ownedTasks_, [](const TaskHandle<void>& owned) { return owned.isFinished(); });
  ownedTasks_.push_back(std::move(task));
}

std::shared_ptr<DataConsumer> SimulatorVideoStream::consumer() const {
  // Without a session there is no consumer, and callers take the null to mean that the stream is
  // not running. The pointer is fetched afresh on each use, so nothing else has to be reset when
  // the session ends.
  const StreamLifecycle::Session* running = lifecycle_.session();
  return running != nullptr ? running->consumer : nullptr;
}

std::shared_ptr<VideoStreamOutput> SimulatorVideoStream::output() const {
  const StreamLifecycle::Session* running = lifecycle_.session();
  return running != nullptr ? running->output : nullptr;
}

// Start

Task<void> SimulatorVideoStream::startStreaming(std::shared_ptr<DataConsumer> consumer) {
  return isolated(isolatedStartStreaming(shared_from_this(), std::move(consumer)));
}

Task<void> SimulatorVideoStream::isolatedStartStreaming(std::shared_ptr<SimulatorVideoStream> self,
                                                        std::shared_ptr<DataConsumer> consumer) {
  self->onActor_.assertHeld();
  // This check comes before the attachment, so a stream that may not start leaves the framebuffer
  // untouched.
  self->lifecycle_.checkStartable();
  std::shared_ptr<FramebufferAttachment> attachment = self->framebuffer_->attach();
  // The loop takes the stream as a weak pointer, so a running event task does not keep the stream
  // alive. It cannot handle an event before this function first suspends, since both run on the
  // same strand.
  TaskHandle<void> eventTask = spawn(self->strand(), eventLoop(self, attachment));
  auto output = std::make_shared<VideoStreamOutput>(consumer);
  // The session has to exist before the first mount, because mountSurface and mount take the
  // consumer and the output from it.
  self->lifecycle_.begin({std::move(consumer), std::move(output), attachment, eventTask});
  self->mount_.noteConfiguration(attachment->initialConfiguration());
  if (IOSurfaceRef surface = attachment->initialSurface()) {
    self->mount_.noteSurface(surface);
    std::exception_ptr failure;
    try {
      self->mountSurface(surface);
    } catch (...) {
      failure = std::current_exception();
    }
    // The failure is carried out of the catch block and reported twice: to those already waiting
    // for the start, and to this caller by the rethrow. The session begun above is not ended here.
    if (failure) {
      self->lifecycle_.failPendingStart(failure);
      std::rethrow_exception(failure);
    }
    self->pushFrame(false);
  }
  // With no initial surface, the start is held open here until a later display event leads to a
  // mount, or until a failed mount, an ended framebuffer or a stop fails the waiter.
  if (std::shared_ptr<AsyncEvent<void>> waiter = self->lifecycle_.awaitFirstMount()) co_await waiter->wait();
}

// Stop

Task<void> SimulatorVideoStream::stopStreaming() { return isolated(isolatedStopStreaming(shared_from_this())); }

Task<void> SimulatorVideoStream::isolatedStopStreaming(std::shared_ptr<SimulatorVideoStream> self) {
  self->onActor_.assertHeld();
  std::optional<StreamLifecycle::Ending> ending = self->lifecycle_.stop();
  // Nothing to end, so a repeated stop returns here and the sink hears its end of file once.
  if (!ending) co_return;

  // The pushers complete their frames before the sink hears the end of its stream: a sink that
  // closes at end of file must not receive frames afterwards.
  self->spareFramePushers_.tearDownAll();
  self->mount_.forgetDisplay();
  // A failing tear down is kept as text and thrown only at the end. Thrown at once, it would leave
  // the sink without its end of file and the stop awaiters waiting.
  std::optional<std::string> tearDownFailure;
  if (self->framePusher_) {
    try {
      self->framePusher_->tearDown();
    } catch (const std::exception& error) {
      tearDownFailure = errorText(error);
    }
  }
  ending->session.consumer->consumeEndOfFile();

  self->timedMetadataConsumer_.reset();
  self->frameWriters_.reset();
  self->overlay_.clear();
  // The loop is finished and the awaiters are resumed only after the end of file, so whoever
  // awaits completion finds the sink's stream already closed.
  self->pushLoop_.finish();
  self->tickAwaitsDrawing_ = false;
  self->lifecycle_.resumeStopAwaiters();
  const auto stopped =
      std::make_exception_ptr(SimulatorVideoStreamError(SimulatorVideoStreamError::StartWhenStopped{}));
  // Starts still waiting for a first mount will not get one, so they fail with the stopped error
  // instead of hanging.
  for (const auto& waiter : ending->startAwaiters) waiter->fail(stopped);
  if (tearDownFailure)
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToTearDownFramePusher{*tearDownFailure});
}

// Completion

Task<void> SimulatorVideoStream::awaitCompletion() {
  auto self = shared_from_this();
  auto waiter = std::make_shared<AsyncEvent<void>>();
  // Registration runs on the actor and yields a key, so that a cancelled wait can later release
  // exactly this waiter and leave the others to the stop itself.
  const std::uint64_t key = co_await self->isolated(registerStopAwaiter(self, waiter));
  std::weak_ptr<SimulatorVideoStream> weak = self;
  // The strong reference is given up before the long wait. Kept, it would hold the stream alive
  // for as long as someone awaits its completion.
  self.reset();
  co_await waiter->waitCancellingWith([weak, key] {
    // Cancelling a waiter stops the stream; the waiter then returns normally.
    if (auto stream = weak.lock()) stream->own(spawn(stream->strand(), completionAwaitCancelled(weak, key)));
  });
}

Task<std::uint64_t> SimulatorVideoStream::registerStopAwaiter(std::shared_ptr<SimulatorVideoStream> self,
                                                              std::shared_ptr<AsyncEvent<void>> waiter) {
  self->onActor_.assertHeld();
  co_return self->lifecycle_.registerStopAwaiter(std::move(waiter));
}

Task<void> SimulatorVideoStream::completionAwaitCancelled(std::weak_ptr<SimulatorVideoStream> stream,
                                                          std::uint64_t key) {
  auto self = stream.lock();
  if (!self) co_return;
  try {
    // Already on the strand, so the stop is awaited directly and not through isolated.
    co_await isolatedStopStreaming(self);
  } catch (...) {
    // The waiter returns whatever the stop did.
  }
  self->onActor_.assertHeld();
  // The key is resumed explicitly because a stop that finds nothing to end returns early without
  // resuming anyone.
  self->lifecycle_.resumeStopAwaiter(key);
}

// Public operations

void SimulatorVideoStream::requestKeyFrame() { own(spawn(strand(), isolatedKeyFrame(weak_from_this()))); }

Task<void> SimulatorVideoStream::isolatedKeyFrame(std::weak_ptr<SimulatorVideoStream> stream) {
  if (auto self = stream.lock()) {
    self->onActor_.assertHeld();
    self->pushFrame(true);
  }
  co_return;
}

Task<void> SimulatorVideoStream::writeTimedMetadata(std::string text) {
  return isolated(isolatedWriteTimedMetadata(shared_from_this(), std::move(text)));
}

Task<void> SimulatorVideoStream::isolatedWriteTimedMetadata(std::shared_ptr<SimulatorVideoStream> self,
                                                            std::string text) {
  self->onActor_.assertHeld();
  // The metadata consumer is set by a mount and reset by a stop, so text written before the first
  // mount or after the stop is dropped without an error.
  if (self->timedMetadataConsumer_) self->timedMetadataConsumer_->writeTimedMetadata(text, *self->logger_);
  co_return;
}

void SimulatorVideoStream::setOverlayLayout(std::shared_ptr<OverlayLayout> renderer) {
  // The layout is stored at once, under the overlay's own lock, and only the drawing waits for the
  // actor. If two layouts are set in quick succession, both queued tasks may draw the second one,
  // since each reads the layout when it runs.
  overlay_.setLayout(std::move(renderer));
  own(spawn(strand(), isolatedLayOutOverlay(shared_from_this())));
}

Task<void> SimulatorVideoStream::isolatedLayOutOverlay(std::shared_ptr<SimulatorVideoStream> self) {
  self->onActor_.assertHeld();
  self->layOutOverlay();
  co_return;
}

void SimulatorVideoStream::layOutOverlay() {
  const std::optional<VideoFrameSource>& screen = mount_.mountedSource();
  // Before the first mount there is no size to lay out for. Nothing is lost, because mount lays
  // the overlay out itself once it has a source.
  if (!screen) return;
  noteOverlayChange(overlay_.layOut(*screen, mount_.canvas().value_or(*screen)));
}

Task<void> SimulatorVideoStream::updateOverlayBuffer(std::shared_ptr<cv::PixelBuffer> buffer) {
  return isolated(isolatedUpdateOverlayBuffer(shared_from_this(), std::move(buffer)));
}

Task<void> SimulatorVideoStream::isolatedUpdateOverlayBuffer(std::shared_ptr<SimulatorVideoStream> self,
                                                             std::shared_ptr<cv::PixelBuffer> buffer) {
  self->onActor_.assertHeld();
  self->noteOverlayChange(self->overlay_.apply(std::move(buffer)));
  co_return;
}

void SimulatorVideoStream::noteOverlayChange(const std::optional<OverlayStage::Change>& change) {
  if (!change) return;
  logger_->log("Overlay " + change->text + " (frame=" + std::to_string(frameNumber_) + ")");
  // The loop is told of the change and does the pushing, so an overlay update does not push a
  // frame from here. A swapped buffer, or the removal of an installed one, asks for a key frame;
  // redrawn contents do not.
  pushLoop_.noteOverlayChange(change->needsKeyFrame);
}

Task<std::vector<std::uint8_t>> SimulatorVideoStream::captureCompositedScreenshot() {
  return isolated(isolatedScreenshot(shared_from_this()));
}

Task<std::vector<std::uint8_t>> SimulatorVideoStream::isolatedScreenshot(std::shared_ptr<SimulatorVideoStream> self) {
  self->onActor_.assertHeld();
  const std::shared_ptr<cv::PixelBuffer>& frame = self->mount_.pixelBuffer();
  if (!frame) throw SimulatorVideoStreamError(SimulatorVideoStreamError::NoPixelBufferForScreenshot{});
  co_return self->overlay_.screenshotPNG(*frame, self->mount_.mountedSource());
}

Task<VideoEncoderStats> SimulatorVideoStream::currentEncoderStats() {
  return isolated(isolatedEncoderStats(shared_from_this()));
}

Task<VideoEncoderStats> SimulatorVideoStream::isolatedEncoderStats(std::shared_ptr<SimulatorVideoStream> self) {
  self->onActor_.assertHeld();
  std::optional<VideoEncoderStats> stats;
  if (self->framePusher_) stats = self->framePusher_->currentStats();
  // Before the first mount there is no pusher, and the caller gets default statistics instead of
  // an error.
  co_return stats.value_or(VideoEncoderStats{});
}

Task<double> SimulatorVideoStream::mediaOrigin(std::optional<double> anchor) {
  return isolated(isolatedMediaOrigin(shared_from_this(), anchor));
}

Task<double> SimulatorVideoStream::isolatedMediaOrigin(std::shared_ptr<SimulatorVideoStream> self,
                                                       std::optional<double> anchor) {
  self->onActor_.assertHeld();
  // Without an anchor, the answer is 0 until frame 0 has been sent.
  co_return anchor.value_or(self->timeAtFirstFrame_);
}

Task<void> SimulatorVideoStream::pushTriggered(FrameTrigger trigger) {
  return isolated(isolatedPushTriggered(shared_from_this(), trigger));
}

Task<void> SimulatorVideoStream::isolatedPushTriggered(std::shared_ptr<SimulatorVideoStream> self,
                                                       FrameTrigger trigger) {
  self->onActor_.assertHeld();
  self->pushFrame(trigger.forceKeyFrame);
  co_return;
}

// Events

Task<void> SimulatorVideoStream::eventLoop(std::weak_ptr<SimulatorVideoStream> stream,
                                           std::shared_ptr<FramebufferAttachment> attachment) {
  for (;;) {
    std::optional<FramebufferEvent> event = co_await attachment->events().next();
    // An empty event marks the end of the sequence, and with it the end of this task.
    if (!event) co_return;
    // Held only while handling: an event after the stream is gone is dropped.
    if (auto self = stream.lock()) {
      self->onActor_.assertHeld();
      self->handle(*event);
    }
  }
}

void SimulatorVideoStream::handle(const FramebufferEvent& event) {
  std::visit(Overloaded{
                 [&](const FramebufferEvent::SurfaceChanged& changed) VN_REQUIRES(onActor_) {
                   // A null surface leaves the current mount in place, so the last picture can
                   // still be pushed.
                   if (!changed.surface) return;
                   // The order matters: the new state is noted, the mount is brought in line with
                   // it, and only then are spare pushers prepared, since they are prepared
                   // relative to the source that is mounted.
                   mount_.noteSurface(changed.surface);
                   reconcileMount();
                   prepareSpareFramePushers();
                 },
                 [&](const FramebufferEvent::ConfigurationChanged& changed) VN_REQUIRES(onActor_) {
                   mount_.noteConfiguration(changed.configuration);
                   reconcileMount();
                   prepareSpareFramePushers();
                 },
                 [&](const FramebufferEvent::FrameRendered&) VN_REQUIRES(onActor_) {
                   // At a fixed rate the ticks do the pushing, and a finished drawing matters only
                   // if the last push found one under way. The exchange clears the flag, so one
                   // missed tick is made up once. A lazy cadence has the loop push for each
                   // rendered frame instead.
                   if (!cadence_.isLazy()) {
                     if (std::exchange(tickAwaitsDrawing_, false)) pushFrame(false);
                     return;
                   }
                   mount_.noteFrameRendered();
                   pushLoop_.noteFrameRendered();
                 },
                 [&](const FramebufferEvent::Ended& ended) VN_REQUIRES(onActor_) {
                   logger_->log("Framebuffer ended: " + ended.error.description());
                   // Only a start still waiting for its first mount fails here. A stream that is
                   // already mounted is not stopped by this event.
                   lifecycle_.failPendingStart(std::make_exception_ptr(ended.error));
                 },
             },
             event.value());
}

// Mounting

void SimulatorVideoStream::mountSurface(const IOSurfaceRef& surface) {
  // Wrapping and the consumer check come before any state is touched, so a failure in either
  // leaves the earlier mount as it was.
  std::shared_ptr<cv::PixelBuffer> pixelBuffer = SurfaceMount::wrap(surface);
  std::shared_ptr<DataConsumer> sink = consumer();
  if (!sink) throw SimulatorVideoStreamError(SimulatorVideoStreamError::MountSurfaceWithoutConsumer{});
  std::map<std::string, std::string> attributes = bitmapStreamPixelBufferAttributes(*pixelBuffer);
  logger_->log("Mounting Surface " + std::to_string(surface->id()) +
               " with Attributes: " + CollectionInformation::oneLineDescription(attributes));
  mount(std::move(pixelBuffer), std::move(attributes), std::move(sink));
}

void SimulatorVideoStream::reconcileMount() {
  const IOSurfaceRef latest = mount_.latestSurface();
  // The rotation counts as well as the surface: the same surface at another turn has to be mounted
  // again, because the compositor and the canvas depend on the turn.
  if (!latest || mount_.showsLatestSurface(overlay_.compositor().rotation())) return;
  std::exception_ptr failure;
  try {
    mountSurface(latest);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger_->log("Failed to mount surface " + std::to_string(latest->id()) +
                 ", keeping the mounted one until the next display event: " + errorText(failure));
    // The old mount and its pusher stay in use. This call matters only when no mount has succeeded
    // yet and a start is waiting.
    lifecycle_.failPendingStart(failure);
    return;
  }
  // A key frame is forced because the new mount may have brought another pusher or another picture
  // size.
  pushFrame(true);
}

void SimulatorVideoStream::mount(std::shared_ptr<cv::PixelBuffer> pixelBuffer,
                                 std::map<std::string, std::string> attributes,
                                 std::shared_ptr<DataConsumer> consumer) {
  // The writers are made at the first mount and kept until the stop, so pushers made later in the
  // session share them.
  if (!frameWriters_) frameWriters_ = configuration_.format.frameWriters();
  const SimulatorDisplayRotation rotation = mount_.rotationOf(*pixelBuffer);
  const VideoFrameSource source = SurfaceMount::uprightSource(*pixelBuffer, rotation);

  std::shared_ptr<FramePusher> chosen;
  VideoFrameSource canvas = source;
  const VideoFrameSource* fixedCanvas = mount_.fixedCanvas();
  // A fixed canvas keeps its first pusher for good. If the first mount was 800x600 and the screen
  // turns to 600x800, the source becomes 600x800 while the canvas and the pusher stay at 800x600.
  // In other cases a spare for the new source is taken if there is one, and a pusher is made and
  // set up if not.
  if (fixedCanvas != nullptr && framePusher_) {
    chosen = framePusher_;
    canvas = *fixedCanvas;
  } else if (!(chosen = spareFramePushers_.take(source))) {
    chosen = newFramePusher(consumer);
    chosen->setup(source, edgeInsets_);
  }

  // The swap comes after setup, so a setup that throws leaves the old pusher in place.
  std::shared_ptr<FramePusher> previousPusher = std::exchange(framePusher_, chosen);
  // Taken as a copy, since adopt replaces the mounted source and the retired pusher must be filed
  // under the size it was set up for.
  const std::optional<VideoFrameSource> previousSource = mount_.mountedSource();
  mount_.adopt(pixelBuffer, std::move(attributes), source, canvas);
  // On a fixed canvas the chosen pusher is the previous one, and the second test keeps it from
  // being retired while in use.
  if (previousPusher && previousPusher != chosen) spareFramePushers_.retire(previousPusher, previousSource, source);

  // A recording writer takes the timed metadata itself. Without one, only compressed video gets a
  // metadata consumer; for other formats it stays as it was.
  if (encodedSampleConsumerOverride_) {
    timedMetadataConsumer_ = encodedSampleConsumerOverride_;
  } else if (std::holds_alternative<VideoStreamFormat::CompressedVideo>(configuration_.format.value())) {
    timedMetadataConsumer_ =
        std::make_shared<TransportTimedMetadataConsumer>(output(), frameWriters_->timedMetadataWriter);
  }

  OverlayCompositor& compositor = overlay_.compositor();
  compositor.configure(static_cast<std::int64_t>(pixelBuffer->width()),
                       static_cast<std::int64_t>(pixelBuffer->height()), rotation, canvas,
                       configuration_.scaleFactor());
  // This has to follow adopt, because the layout reads the source and the canvas from the mount.
  // On a fixed canvas the two sizes can differ, and the layout is given both.
  layOutOverlay();
  if (!edgeInsets_.isZero()) {
    logger_->info()->log("Composited pool includes edge insets (t=" + std::to_string(edgeInsets_.top) +
                         " b=" + std::to_string(edgeInsets_.bottom) + " l=" + std::to_string(edgeInsets_.left) + " r=" +
                         std::to_string(edgeInsets_.right) + "): w=" + std::to_string(compositor.outputWidth()) +
                         "/h=" + std::to_string(compositor.outputHeight()));
  }
  lifecycle_.firstMounted();
  // The loop starts with the first mount and is left running by later ones. It gets a weak
  // reference, so it does not keep the stream alive.
  if (!pushLoop_.isRunning()) pushLoop_.start(weak_from_this(), strand());
}

std::shared_ptr<FramePusher> SimulatorVideoStream::newFramePusher(const std::shared_ptr<DataConsumer>& consumer) const {
  return pusherFactory_.make(consumer, output(), frameWriters_);
}

void SimulatorVideoStream::prepareSpareFramePushers() {
  const std::shared_ptr<DataConsumer> sink = consumer();
  const std::optional<SimulatorDisplayConfiguration>& configuration = mount_.displayConfiguration();
  const std::optional<VideoFrameSource>& mounted = mount_.mountedSource();
  // Spares are kept only where the canvas follows the surface, since a fixed canvas never changes
  // its pusher.
  if (!mount_.followsSurface() || !configuration || !sink || !mounted) return;
  spareFramePushers_.prepare(*configuration, *mounted, [&]() VN_REQUIRES(onActor_) { return newFramePusher(sink); });
}

// Pushing

Task<std::optional<Clock::Duration>> SimulatorVideoStream::pushFor(FrameTrigger trigger) {
  return isolated(isolatedPush(shared_from_this(), trigger));
}

Task<std::optional<Clock::Duration>> SimulatorVideoStream::isolatedPush(std::shared_ptr<SimulatorVideoStream> self,
                                                                        FrameTrigger trigger) {
  self->onActor_.assertHeld();
  // Nothing new was rendered for an overlay-only trigger: push only when the surface has not changed
  // since the last rendered frame, or it may be half drawn.
  if (trigger.overlayOnly && !self->mount_.showsRenderedFrame()) {
    // The trigger is used up here, so its key frame request is stored for the next push.
    self->holdBack(trigger.forceKeyFrame);
    co_return std::nullopt;
  }
  const Clock::Instant start = self->clock_->now();
  // A duration is returned only for a push that went through, so held back, torn and refused
  // frames are not reported as push times.
  if (!self->pushFrame(trigger.forceKeyFrame)) co_return std::nullopt;
  co_return self->clock_->now() - start;
}

// The surface was drawn at another turn than it is mounted at: it is mounted again at the drawn one,
// so that the frame is composited as its picture lies.
bool SimulatorVideoStream::mountAtDrawnTurn() {
  // The surface is held in a local because mounting replaces the pixel buffer it came from. The
  // only caller has already checked that a pixel buffer is mounted.
  const IOSurfaceRef surface = mount_.pixelBuffer()->ioSurface();
  std::exception_ptr failure;
  try {
    mountSurface(surface);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) return true;
  logger_->log("Failed to mount surface " + std::to_string(surface->id()) +
               " at the turn it was drawn at, pushing no frame of it: " + errorText(failure));
  return false;
}

// A request can only be added here. A later push without one does not erase an earlier one that is
// still owed.
void SimulatorVideoStream::holdBack(bool forceKeyFrame) { keyFrameHeldBack_ = keyFrameHeldBack_ || forceKeyFrame; }

SimulatorVideoStream::ReadOutcome SimulatorVideoStream::tornRead(bool forceKeyFrame) {
  framePusher_->recordTornFrame();
  holdBack(forceKeyFrame);
  return ReadOutcome::torn;
}

bool SimulatorVideoStream::pushFrame(bool forceKeyFrame) {
  // The simulator draws into the surface while it is read, and a read that tears is not sent. A read
  // where the surface lies costs no copy, and a torn one is made again at once from a copy; while
  // drawings keep overlapping the reads, the mount has them copy first.
  tickAwaitsDrawing_ = false;
  const bool copyFirst = mount_.copiesFirst();
  ReadOutcome outcome = readAndSubmit(forceKeyFrame, copyFirst);
  // The second try passes false because the torn first read has already stored any key frame
  // request, and readAndSubmit picks it up again. There are two reads at most: a tear in the copy
  // ends the push, as does a first read that was already made from a copy.
  if (outcome == ReadOutcome::torn && !copyFirst) outcome = readAndSubmit(false, true);
  return outcome == ReadOutcome::submitted;
}

SimulatorVideoStream::ReadOutcome SimulatorVideoStream::readAndSubmit(bool forceKeyFrame, bool copyFirst) {
  const std::shared_ptr<DataConsumer> sink = consumer();
  if (!mount_.pixelBuffer() || !sink || !framePusher_) return ReadOutcome::submitted;
  std::optional<SurfaceRead> read = mount_.beginRead();
  if (!read) {
    holdBack(forceKeyFrame);
    // Set after pushFrame cleared it, so the flag describes the latest push alone. The next
    // rendered event at a fixed rate acts on it.
    tickAwaitsDrawing_ = true;
    return ReadOutcome::heldBack;
  }
  if (mount_.drawnAtAnotherRotation(overlay_.compositor().rotation())) {
    if (!mountAtDrawnTurn()) {
      holdBack(forceKeyFrame);
      return ReadOutcome::heldBack;
    }
    // The remount may have changed the pusher or the layout of the picture, so the frame that
    // follows must stand on its own.
    forceKeyFrame = true;
  }
  // A key frame asked for waits for a frame that is sent.
  forceKeyFrame = forceKeyFrame || keyFrameHeldBack_;
  // Room in the sink is checked before the copy and the compositing, so a full sink costs neither.
  if (!hasCapacityForFrame(*sink, *logger_)) {
    holdBack(forceKeyFrame);
    return ReadOutcome::sinkFull;
  }
  // The request now travels with this frame. If the read turns out torn, tornRead stores it again.
  keyFrameHeldBack_ = false;
  if (copyFirst && !read->copy()) {
    // A failed copy is still noted, so that overlaps seen while copying count towards the choice
    // of the next read.
    mount_.noteRead(*read);
    return tornRead(forceKeyFrame);
  }
  const std::shared_ptr<cv::PixelBuffer> frame = read->frame();
  frame->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  const std::shared_ptr<cv::PixelBuffer> composited = overlay_.compositor().composite(frame);
  // A composited frame is a buffer of its own, made by now: the read is over, and what the pusher
  // reads is settled. A frame passed on is judged by its pusher.
  const bool passedThrough = composited == frame;
  if (!passedThrough) read->settle();
  bool whole = passedThrough || read->whole();
  // The frame's times as it is handed on; they become the stream's only once it goes, so that a
  // torn read leaves them to the frame sent in its place.
  const double now = seconds(clock_->now());
  // With frame 0 at 100.0 s, the duration is 0 as there is no earlier push. If a read at 100.25 s
  // tears and the next frame goes at 100.5 s, that frame gets 0.5 s, because the torn one left the
  // last push time at 100.0.
  const double firstFrameTime = frameNumber_ == 0 ? now : timeAtFirstFrame_;
  const double frameDuration = timeAtLastPush_ > 0 ? now - timeAtLastPush_ : 0;
  // A composited frame whose read tore is not handed to the pusher at all. One passed on unchanged
  // still shares the surface's memory, so the pusher gets the read itself and returns whether it
  // stayed whole.
  if (whole) {
    try {
      whole = framePusher_->writeEncodedFrame(composited, frameNumber_, firstFrameTime, frameDuration, forceKeyFrame,
                                              passedThrough ? *read : FrameReadVerdict::settled());
    } catch (const std::exception& error) {
      logger_->log("Failed to submit frame " + std::to_string(frameNumber_) + " for encoding: " + errorText(error));
    }
  }
  // The base address stays locked until the pusher has returned, and the catch above makes sure
  // that an ordinary encoding error still reaches this unlock.
  frame->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  mount_.noteRead(*read);
  if (!whole) return tornRead(forceKeyFrame);
  // Both clocks are sampled for the same frame, the first one sent, which ties the stream's own
  // time to the wall clock. This must come before the frame number moves on from 0.
  if (frameNumber_ == 0) {
    timeAtFirstFrame_ = now;
    wallClockAtFirstFrame_ = wallClockSeconds();
  }
  timeAtLastPush_ = now;
  ++frameNumber_;
  return ReadOutcome::submitted;
}

}  // namespace vn
