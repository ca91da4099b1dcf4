/*
 * Keeps a set of registrations attached to one screen at a time and moves them when the active
 * display changes. The first registration starts a follow loop, which passes each configuration to
 * handle; that forwards it, locates the surface of a new target and calls move. The screen, the
 * registrations and the last configuration are shared between callers and the loop under one lock.
 * Each screen has its own gate, which cuts off its callbacks once the registrations have left it.
 */
#include "VnSimulatorControl/Framebuffer/FollowingFramebufferSurface.h"

#include <vector>

#include "VnControlCore/Errors/Overloaded.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

// The display the registrations should live on for this configuration, if any.
std::optional<std::string> displayTarget(const SimulatorDisplayConfiguration& configuration) {
  using Phase = SimulatorDisplayConfiguration::Phase;
  using Active = SimulatorDisplayConfiguration::ActiveDisplay;
  // During a transition only the incoming display counts. If none is named, the result is empty
  // and the registrations stay where they are, even if an active display is still known.
  if (auto* transition = std::get_if<Phase::Transitioning>(&configuration.phase.value())) {
    if (transition->incoming) return transition->incoming->uniqueID;
    return std::nullopt;
  }
  if (auto* identified = std::get_if<Active::Identified>(&configuration.active.value())) {
    return identified->display.uniqueID;
  }
  return std::nullopt;
}

}  // namespace

FollowingFramebufferSurface::FollowingFramebufferSurface(Screen screen, Movement movement,
                                                         Configurations configurations, Locate locate, Logger logger,
                                                         std::optional<SimulatorDisplayConfiguration> known)
    : screen_(std::move(screen)),
      configuration_(std::move(known)),
      movement_(movement),
      configurations_(std::move(configurations)),
      locate_(std::move(locate)),
      logger_(std::move(logger)) {}

std::shared_ptr<FollowingFramebufferSurface> FollowingFramebufferSurface::make(
    std::optional<std::string> displayUniqueID, std::shared_ptr<FramebufferSurface> surface, Movement movement,
    Configurations configurations, Locate locate, Logger logger, std::optional<SimulatorDisplayConfiguration> known) {
  // Plain new, because std::make_shared cannot reach the private constructor. The shared_ptr has
  // to own the object before registerCallbacks uses weak_from_this().
  return std::shared_ptr<FollowingFramebufferSurface>(new FollowingFramebufferSurface(
      Screen{std::move(displayUniqueID), std::move(surface)}, movement, std::move(configurations), std::move(locate),
      std::move(logger), std::move(known)));
}

FollowingFramebufferSurface::~FollowingFramebufferSurface() {
  if (follow_) follow_->cancel();
}

IOSurfaceRef FollowingFramebufferSurface::immediatelyAvailableSurface() {
  vnbase::MutexLock guard(lock_);
  return screen_.surface->immediatelyAvailableSurface();
}

std::optional<std::string> FollowingFramebufferSurface::currentDisplayUniqueID() {
  vnbase::MutexLock guard(lock_);
  return screen_.uniqueID;
}

void FollowingFramebufferSurface::registerOn(const Registration& registration, const vnp::fnd::UUID& token,
                                             const Screen& screen) {
  // The callbacks own copies of the gate and of the consumer's function, so they depend neither on
  // the Screen nor on the entry in the map.
  screen.surface->registerCallbacks(
      token,
      [gate = screen.gate, call = registration.ioSurfaceChanged](const IOSurfaceRef& surface) {
        gate->pass([&] { call(surface); });
      },
      [gate = screen.gate, call = registration.frameRendered] { gate->pass(call); },
      // Configurations reach registrations from the follow loop only.
      [](const SimulatorDisplayConfiguration&) {});
}

void FollowingFramebufferSurface::registerCallbacks(const vnp::fnd::UUID& token, IOSurfaceChanged ioSurfaceChanged,
                                                    FrameRendered frameRendered,
                                                    ConfigurationChanged configurationChanged) {
  vnbase::MutexLock guard(lock_);
  Registration registration{std::move(ioSurfaceChanged), std::move(frameRendered), std::move(configurationChanged)};
  // Done before the entry is stored, so a throw here leaves the map unchanged. The lock held
  // throughout keeps a move from switching screens between the two steps.
  registerOn(registration, token, screen_);
  const auto& stored = registrations_.insert_or_assign(token, std::move(registration)).first->second;
  if (configuration_) stored.configurationChanged(*configuration_);
  if (!follow_) follow_ = spawn(strand_, follow(weak_from_this()));
}

void FollowingFramebufferSurface::unregisterCallbacks(const vnp::fnd::UUID& token) {
  vnbase::MutexLock guard(lock_);
  screen_.surface->unregisterCallbacks(token);
  registrations_.erase(token);
  // The task is cancelled and its handle dropped, so the next registration finds none and starts a
  // new loop.
  if (registrations_.empty() && follow_) {
    follow_->cancel();
    follow_.reset();
  }
}

Task<void> FollowingFramebufferSurface::follow(std::weak_ptr<FollowingFramebufferSurface> weak) {
  // Fails if the surface went away before the task began. Once taken, this reference keeps the
  // surface alive for as long as the loop runs.
  auto self = weak.lock();
  if (!self) co_return;
  auto configurations = self->configurations_();
  for (;;) {
    auto configuration = co_await configurations.next();
    if (!configuration) co_return;
    // A configuration is handled to its end, including any move, before the next one is taken, so
    // moves within a loop do not overlap.
    const bool goOn = co_await self->handle(std::move(*configuration));
    if (!goOn) co_return;
  }
}

Task<bool> FollowingFramebufferSurface::handle(SimulatorDisplayConfiguration configuration) {
  std::optional<std::string> current;
  {
    vnbase::MutexLock guard(lock_);
    // Stored and forwarded under one lock: a registration arriving meanwhile gets this
    // configuration either by replay or from the loop below, and cannot miss it.
    configuration_ = configuration;
    for (const auto& [token, registration] : registrations_) registration.configurationChanged(configuration);
    current = screen_.uniqueID;
  }
  if (movement_ == Movement::fixed) co_return true;
  const auto target = displayTarget(configuration);
  // An unidentified current screen differs from any named target and is therefore left. With A
  // current, a target of A or none changes nothing, while B starts a move.
  if (!target || current == target) co_return true;

  const std::string previous = current.value_or("unidentified");
  std::exception_ptr failure;
  try {
    auto located = co_await locate_(*target);
    // Cancelled while locating: the located surface is dropped.
    co_await checkCancellation();
    // The gate is left to its default initializer, so each move brings a new, open one.
    move(Screen{target, std::move(located)});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    logger_->log("Framebuffer: following display " + *target + ", previously " + previous);
    co_return true;
  }
  // Cancellation ends the loop. Any other failure leaves the current screen in place, so a later
  // configuration naming the same target tries again.
  if (isCancellation(failure)) co_return false;
  logger_->log("Framebuffer: staying on display " + previous + ", as display " + *target +
               " could not be captured: " + errorText(failure));
  co_return true;
}

void FollowingFramebufferSurface::move(Screen to) {
  IOSurfaceRef surface;
  std::vector<Registration> notify;
  std::shared_ptr<Gate> left;
  {
    vnbase::MutexLock guard(lock_);
    std::vector<vnp::fnd::UUID> moved;
    try {
      // The new screen takes all registrations before the old one loses any, so a failure halfway
      // can still be undone.
      for (const auto& [token, registration] : registrations_) {
        registerOn(registration, token, to);
        moved.push_back(token);
      }
    } catch (...) {
      // Only registrations that succeeded are taken back; the old screen has not been touched yet.
      for (const auto& token : moved) to.surface->unregisterCallbacks(token);
      throw;
    }
    for (const auto& [token, registration] : registrations_) screen_.surface->unregisterCallbacks(token);
    // Saved before screen_ is overwritten, as the old gate must still be closed after the lock is
    // released.
    left = screen_.gate;
    screen_ = std::move(to);
    surface = screen_.surface->immediatelyAvailableSurface();
    // Copies, because the map may change as soon as the lock is released.
    for (const auto& [token, registration] : registrations_) notify.push_back(registration);
  }
  // Outside the lock: a callback under way may call back into this surface. Once closed, nothing
  // of the old screen arrives after the new surface is announced.
  left->close();
  for (const auto& registration : notify) registration.ioSurfaceChanged(surface);
}

}  // namespace vn
