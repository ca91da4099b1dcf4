/*
 * Turns the callbacks of one surface into a separate event stream for each consumer. attach()
 * builds a change filter, a configuration holder and a stream, then registers three callbacks that
 * feed them. The statistics recorder is shared by all attachments, while the filter and the holder
 * belong to one. Callbacks can run on any thread before registration returns, so what they touch
 * is created first and owned jointly by them.
 */
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"

#include "VnSimulatorControl/Framebuffer/FramebufferSurfaceLocator.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

// Admits a surface only when it differs from the current one (by IOSurface identifier).
class SurfaceChangeFilter {
 public:
  // A null initial surface leaves the identifier empty, so a first callback that also reports null
  // is no change.
  explicit SurfaceChangeFilter(const IOSurfaceRef& initial) {
    if (initial) currentSurfaceID_ = initial->id();
  }

  // Starting from surface 7: 7 is refused, 9 admitted, null admitted, a second null refused, and 9
  // admitted again, because null cleared the identifier.
  bool admit(const IOSurfaceRef& surface) {
    vnbase::MutexLock guard(lock_);
    if (!surface) {
      if (!currentSurfaceID_) return false;
      currentSurfaceID_.reset();
      return true;
    }
    // An empty optional equals no identifier, so the first surface after none passes.
    if (currentSurfaceID_ == surface->id()) return false;
    currentSurfaceID_ = surface->id();
    return true;
  }

 private:
  vnbase::Mutex lock_;
  std::optional<vnp::iosurface::SurfaceID> currentSurfaceID_ VN_GUARDED_BY(lock_);
};

// Carries the newest configuration from the callback to attach(), which may run on different
// threads; hence the lock.
class LatestConfiguration {
 public:
  void store(const SimulatorDisplayConfiguration& configuration) {
    vnbase::MutexLock guard(lock_);
    configuration_ = configuration;
  }
  std::optional<SimulatorDisplayConfiguration> read() {
    vnbase::MutexLock guard(lock_);
    return configuration_;
  }

 private:
  vnbase::Mutex lock_;
  std::optional<SimulatorDisplayConfiguration> configuration_ VN_GUARDED_BY(lock_);
};

}  // namespace

// The recorder gets a copy of the logger; moving it is left to the last initializer.
Framebuffer::Framebuffer(std::shared_ptr<FramebufferSurface> surface, std::optional<std::uint64_t> boundTo,
                         Logger logger, std::shared_ptr<const Clock> clock)
    : surface_(std::move(surface)),
      boundGeneration_(boundTo),
      statsRecorder_(std::make_shared<FramebufferStatsRecorder>(logger, std::move(clock))),
      logger_(std::move(logger)) {}

std::shared_ptr<Framebuffer> Framebuffer::make(std::shared_ptr<FramebufferSurface> surface,
                                               std::optional<std::uint64_t> boundTo, Logger logger,
                                               std::shared_ptr<const Clock> clock) {
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Framebuffer>(
      new Framebuffer(std::move(surface), boundTo, std::move(logger), std::move(clock)));
}

std::shared_ptr<Framebuffer> Framebuffer::mainScreenSurface(const Simulator& simulator, Logger logger) {
  auto surface = FramebufferSurfaceLocator::mainDisplaySurface(simulator, logger);
  return make(std::move(surface), std::nullopt, std::move(logger));
}

std::shared_ptr<FramebufferAttachment> Framebuffer::attach() {
  const vnp::fnd::UUID token;
  // Read before registering, so the filter starts from the same surface the consumer receives as
  // its initial one. If registration reports that surface again, no event results.
  IOSurfaceRef initialSurface = surface_->immediatelyAvailableSurface();
  auto filter = std::make_shared<SurfaceChangeFilter>(initialSurface);
  auto latest = std::make_shared<LatestConfiguration>();
  BufferedStream<FramebufferEvent> events;
  auto continuation = events.continuation();

  auto ioSurfaceChanged = [stats = statsRecorder_, filter, continuation,
                           logger = logger_](const IOSurfaceRef& surface) {
    // Counted ahead of the filter, so the statistics include repeats that consumers never see.
    stats->recordIOSurfaceChange(surface);
    if (filter->admit(surface)) {
      continuation.yield(FramebufferEvent::surfaceChanged(surface));
    } else {
      logger->info()->log("Framebuffer: ignoring surface change for the already-current surface " +
                          (surface ? std::to_string(surface->id()) : std::string("nil")));
    }
  };
  auto frameRendered = [stats = statsRecorder_, continuation] {
    stats->recordFrameRendered();
    continuation.yieldMerging(FramebufferEvent::frameRendered(),
                              [](const FramebufferEvent& newest) { return newest.isFrameRendered(); });
  };
  auto configurationChanged = [latest, continuation,
                               bound = boundGeneration_](const SimulatorDisplayConfiguration& configuration) {
    // Stored as well as yielded: a configuration delivered during registration shows up both as
    // the attachment's initial one and in its stream.
    latest->store(configuration);
    continuation.yield(FramebufferEvent::configurationChanged(configuration));
    // Bound to generation 3, a configuration of generation 4 yields configurationChanged, then
    // ended, then closes the stream. An unbound framebuffer skips this.
    if (bound && *bound != configuration.generation) {
      continuation.yield(FramebufferEvent::ended(SimulatorDisplayError(SimulatorDisplayError::Changed{})));
      continuation.finish();
    }
  };
  try {
    surface_->registerCallbacks(token, ioSurfaceChanged, frameRendered, configurationChanged);
  } catch (...) {
    // Registration can throw after part of it took hold, and no attachment exists yet to undo
    // that.
    surface_->unregisterCallbacks(token);
    throw;
  }
  return std::make_shared<FramebufferAttachment>(std::move(initialSurface), latest->read(), std::move(events), token,
                                                 shared_from_this());
}

}  // namespace vn
