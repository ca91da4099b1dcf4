/*
 * Reads display reports and answers from them which display is active, how it is described and
 * which identifiers reach it. Reads are numbered by the configuration tracker and handed back to
 * it to be judged. Callers that need a stable answer read again until a transition ends or a
 * deadline passes, and the identifier lookups confirm the display before caching anything. A
 * follow task feeds the same tracker from pushes and falls back to polling. The coroutines take
 * the shared pointer by value, so the object outlives their suspensions.
 */
#include "VnSimulatorControl/Display/DisplayCommands.h"

#include <asio/this_coro.hpp>
#include <cmath>

#include "VnControlCore/Async/PeriodicStatsLog.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteraction.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

namespace vn {

namespace {

using Self = std::shared_ptr<DisplayCommands>;
using std::chrono::nanoseconds;

Task<DisplayRead> readOnce(Self self) {
  // Taken before the await, so overlapping reads are numbered by when they began. A slow read that
  // finishes after a later one still carries its earlier number.
  const std::uint64_t number = self->configurationTracker().nextReadNumber();
  SimulatorDisplayReport report = co_await self->report();
  co_return DisplayRead{number, std::move(report)};
}

Task<DisplayRead> settledReadOf(Self self, nanoseconds within) {
  const std::shared_ptr<const Clock> clock = self->clock();
  const auto deadline = clock->now() + within;
  DisplayRead read = co_await readOnce(self);
  // The deadline is checked between reads, so there is always one read, and the last may start
  // after the deadline. With 1 s allowed, a 300 ms interval and instant reads, they fall at 0,
  // 0.3, 0.6, 0.9 and 1.2 s. The result can still be transitioning, which the caller has to check.
  while (read.report.isTransitioning() && clock->now() < deadline) {
    co_await clock->sleep(self->transitionSettling().interval);
    read = co_await readOnce(self);
  }
  co_return read;
}

Task<SimulatorDisplayConfiguration> settledConfigurationOf(Self self, nanoseconds within) {
  DisplayRead read = co_await settledReadOf(self, within);
  co_return self->configurationTracker().observe(read);
}

Task<SimulatorDisplay> activeDisplayOf(Self self, DisplaySelection selection, nanoseconds within) {
  SimulatorDisplayConfiguration configuration = co_await settledConfigurationOf(self, within);
  SimulatorDisplay display = configuration.activeDisplay();
  confirm(selection, SimulatorInteractionDisplay::identified(display), configuration);
  co_return display;
}

// Repeats reads while the answer may still change: several active displays, no active integrated
// display, or a transition. Past the deadline the first two throw, but a transition is returned,
// so callers must handle it. A target or another fallback is returned at once.
Task<SimulatorDisplayResolution> resolveDisplayOf(Self self) {
  using R = SimulatorDisplayResolution;
  using F = SimulatorDisplayFallback;
  const auto settling = self->transitionSettling();
  const std::shared_ptr<const Clock> clock = self->clock();
  const auto deadline = clock->now() + settling.timeout;
  for (;;) {
    DisplayRead read = co_await readOnce(self);
    SimulatorDisplayResolution resolution = self->configurationTracker().observation(read).resolution;
    // Taken after the read, so a read that ends past the deadline is still judged and can succeed;
    // lateness matters only for an answer that would be retried.
    const bool late = clock->now() >= deadline;
    if (const auto* fallback = std::get_if<R::Fallback>(&resolution.value())) {
      if (const auto* ambiguous = std::get_if<F::AmbiguousActiveDisplays>(&fallback->fallback.value())) {
        if (late) throw SimulatorDisplayError(SimulatorDisplayError::AmbiguousActiveDisplays{ambiguous->uniqueIDs});
      } else if (std::holds_alternative<F::NoActiveIntegratedDisplay>(fallback->fallback.value())) {
        if (late) throw SimulatorDisplayError(SimulatorDisplayError::NoActiveIntegratedDisplay{});
      } else {
        co_return resolution;
      }
    } else if (std::holds_alternative<R::Transitioning>(resolution.value())) {
      if (late) co_return resolution;
    } else {
      co_return resolution;
    }
    co_await clock->sleep(settling.interval);
  }
}

// Succeeds only if the display resolves to a target with the same configuration. It can wait as
// long as resolveDisplayOf does, and a fallback counts as a change because it offers no target to
// compare.
Task<void> validateOf(Self self, SimulatorInteractionDisplay display) {
  using R = SimulatorDisplayResolution;
  SimulatorDisplayResolution resolution = co_await resolveDisplayOf(self);
  if (const auto* target = std::get_if<R::Target>(&resolution.value())) {
    if (!target->target.interactionDisplay().hasSameConfiguration(display))
      throw SimulatorDisplayError(SimulatorDisplayError::Changed{});
    co_return;
  }
  if (std::holds_alternative<R::Transitioning>(resolution.value()))
    throw SimulatorDisplayError(SimulatorDisplayError::Transitioning{});
  throw SimulatorDisplayError(SimulatorDisplayError::Changed{});
}

// Makes a single read without waiting for a transition to end, so the resolution may be a
// transitioning one.
Task<SimulatorDisplayResolution> currentDisplayOf(Self self) {
  DisplayRead read = co_await readOnce(self);
  co_return self->configurationTracker().observation(read).resolution;
}

Task<std::uint32_t> accessibilityIDOf(Self self, SimulatorDisplay display, std::shared_ptr<AXBridgeTransport> transport,
                                      AXBridgeDisplayCapabilities requiring, double receiveTimeout) {
  // A cached identifier is returned without asking the transport or validating the display again.
  if (auto cached = self->identities().accessibilityID(display.uniqueID, requiring)) co_return *cached;
  AXBridgeReply reply = co_await transport->send(BridgeAXRequest::displays(), receiveTimeout);
  const auto inventory = AXBridgeDisplayInventory::decode(reply.answer, requiring);
  std::vector<std::uint32_t> matches;
  for (const auto& entry : inventory) {
    if (entry.uniqueID == display.uniqueID) matches.push_back(entry.displayID);
  }
  // Both no match and several matches fail, since picking one of several could address the wrong
  // display.
  if (matches.size() != 1)
    throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::MissingMapping{display.uniqueID});
  // The display may have changed while the reply was awaited. Validating before remember() keeps
  // identifiers from an outdated inventory out of the cache.
  co_await validateOf(self, SimulatorInteractionDisplay::identified(display));
  // The whole inventory is remembered, not just the matching entry, so a later call for another
  // listed display can skip the request.
  self->identities().remember(inventory, requiring);
  co_return matches.front();
}

Task<std::uint32_t> digitizerTargetOf(Self self, SimulatorDisplay display) {
  if (auto cached = self->identities().digitizerTarget(display.uniqueID)) co_return *cached;
  std::vector<SimulatorTouchscreen> touchscreens = co_await self->touchscreens();
  std::vector<std::uint32_t> matches;
  for (const auto& touchscreen : touchscreens) {
    if (touchscreen.displayUniqueID == display.uniqueID) matches.push_back(touchscreen.digitizerTarget);
  }
  // Zero is refused along with missing and repeated matches, because it is the field's default and
  // lies outside the valid 1 to 255. The size test comes first, as front() needs an element.
  if (matches.size() != 1 || matches.front() == 0) {
    throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::UnsupportedCapability{
        "a unique touchscreen target for display " + display.uniqueID});
  }
  // Same order as for the accessibility identifier: the display is confirmed after the await and
  // before the targets are cached.
  co_await validateOf(self, SimulatorInteractionDisplay::identified(display));
  self->identities().remember(touchscreens);
  co_return matches.front();
}

// A pixel count of the report as an unsigned integer: rounded half away from zero, 0 when that is
// no unsigned 64-bit number.
std::uint64_t pixelCount(double value) {
  const double rounded = std::round(value);
  // Written as a negation so that NaN, which fails every comparison, gives 0 as well. The upper
  // bound is 2 to the 64th, the first double too large for the type, and casting a value outside
  // the range would be undefined.
  if (!(rounded >= 0) || rounded >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(rounded);
}

// Reports a failed read, an unusable configuration or an unfinished transition as a failed detail
// instead of throwing, so the caller can still show the rest. Cancellation is the exception.
Task<TargetDetail<std::vector<TargetDisplayDescription>>> describedDisplaysOf(Self self) {
  using Detail = TargetDetail<std::vector<TargetDisplayDescription>>;
  std::exception_ptr failure;
  std::optional<DisplayRead> read;
  try {
    read = co_await settledReadOf(self, std::chrono::seconds(5));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation must reach the caller as such; wrapped in a failed detail it would look like a
    // display problem and the cancelled work would go on.
    if (isCancellation(failure)) std::rethrow_exception(failure);
    co_return Detail::failed(failure);
  }
  auto observed = self->configurationTracker().observation(*read).configuration;
  if (auto* error = std::get_if<SimulatorCoreDeviceError>(&observed)) {
    co_return Detail::failed(std::make_exception_ptr(*error));
  }
  const auto& configuration = std::get<SimulatorDisplayConfiguration>(observed);
  // The settled read gives up after five seconds even in mid-transition, so the phase has to be
  // checked before sizes are taken from it.
  if (!configuration.phase.isSettled()) {
    co_return Detail::failed(std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::Transitioning{})));
  }
  std::vector<TargetDisplayDescription> descriptions;
  for (const auto& display : configuration.displays) {
    std::uint64_t width = pixelCount(vnp::cg::CGRectGetWidth(display.bounds));
    std::uint64_t height = pixelCount(vnp::cg::CGRectGetHeight(display.bounds));
    // The bounds are swapped for a display turned by a quarter: 1170 by 2532 is described as 2532
    // by 1170. The scale is passed on as it is.
    if (SimulatorDisplayRotations::isQuarterTurn(display.rotation)) std::swap(width, height);
    descriptions.push_back(
        {display.uniqueID, display.name, display.isActive(), display.isIntegrated, width, height, display.scale});
  }
  co_return Detail::read(std::move(descriptions));
}

void logLine(const Self& self, const std::string& line) {
  if (auto logger = self->logger()) logger->log(line);
}

// Observes a report as the read numbered now; a failure to build a configuration is dropped.
void observeArrived(const Self& self, SimulatorDisplayReport report) {
  // A push has no request to be numbered by, so it counts from its arrival and ranks after reads
  // that began earlier.
  const std::uint64_t number = self->configurationTracker().nextReadNumber();
  self->configurationTracker().observation({number, std::move(report)});
}

// Reads one report and observes it; false when the task was cancelled meanwhile.
Task<bool> pollOnce(Self self) {
  const std::uint64_t number = self->configurationTracker().nextReadNumber();
  std::exception_ptr failure;
  std::optional<SimulatorDisplayReport> report;
  try {
    report = co_await self->report();
  } catch (...) {
    failure = std::current_exception();
  }
  // Other failures are dropped and count as going on, so one failed read does not end the follow
  // task; the next poll tries again.
  if (failure) co_return !isCancellation(failure);
  self->configurationTracker().observation({number, std::move(*report)});
  co_return true;
}

// Raises the follow task's flag for as long as it lives.
struct PushingWhileAlive {
  DisplayConfigurationFollower::Pushing pushing;
  explicit PushingWhileAlive(DisplayConfigurationFollower::Pushing flag) : pushing(std::move(flag)) {
    pushing->store(true);
  }
  // Lowering the flag in the destructor covers each way out of the push loop: a break, an early
  // return on cancellation, or an exception.
  ~PushingWhileAlive() { pushing->store(false); }
};

// Pushes while they last, then polling at the smallest interval any subscriber asked for, until
// cancelled. Nothing reaches the subscribers but what the tracker accepts. While pushes feed it,
// after the first read, `pushing` is up.
Task<void> follow(Self self, nanoseconds polling, DisplayConfigurationFollower::Pushing pushing) {
  const std::string unavailable = "Polling the display configuration, as display pushes are unavailable: ";
  std::optional<BufferedStream<SimulatorDisplayReport>> pushes;
  std::exception_ptr pushFailure;
  try {
    // A failure to open the pushes is kept rather than thrown, since polling can still serve the
    // subscribers.
    pushes.emplace(self->reportPushes());
  } catch (...) {
    pushFailure = std::current_exception();
  }
  // Made whether or not the pushes opened, so subscribers need not wait for the first change to
  // get a configuration.
  const bool first = co_await pollOnce(self);
  if (!first) co_return;
  if (pushFailure) {
    logLine(self, unavailable + errorText(pushFailure));
  } else {
    // The pushes were open before the first read: no change since it was missed.
    const PushingWhileAlive live(pushing);
    for (;;) {
      std::optional<SimulatorDisplayReport> pushed;
      std::exception_ptr failure;
      try {
        pushed = co_await pushes->next();
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        if (isCancellation(failure)) co_return;
        logLine(self, unavailable + errorText(failure));
        // Leaving the loop lowers the flag, and the polling loop below then reads at once, before
        // its first sleep, which picks up a change made as the pushes stopped.
        break;
      }
      if (!pushed) {
        logLine(self, "Display pushes ended, polling the display configuration");
        break;
      }
      observeArrived(self, std::move(*pushed));
    }
    // Releases the push stream now; otherwise it would be held for as long as the polling lasts.
    pushes.reset();
  }
  for (;;) {
    // Stops before another read is started when cancellation is already recorded, even if the last
    // read completed normally.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    const bool going = co_await pollOnce(self);
    if (!going) co_return;
    // Asked again in each round, so a subscriber with a shorter interval takes effect after the
    // current sleep. The task's own interval serves when there is no subscriber interval.
    const nanoseconds interval =
        self->configurationTracker().follower()->smallestSubscriberInterval().value_or(polling);
    std::exception_ptr interrupted;
    try {
      co_await self->clock()->sleep(interval);
    } catch (...) {
      interrupted = std::current_exception();
    }
    // Any failure of the sleep ends the task, not just cancellation, as the loop would otherwise
    // poll without a pause.
    if (interrupted) co_return;
  }
}

}  // namespace

DisplayCommands::~DisplayCommands() = default;

// Like the other members that start a coroutine, this needs the object to be owned by a shared
// pointer already; shared_from_this() throws otherwise.
Task<DisplayRead> DisplayCommands::settledRead(nanoseconds within) { return settledReadOf(shared_from_this(), within); }

Task<SimulatorDisplayConfiguration> DisplayCommands::settledConfiguration(nanoseconds within) {
  return settledConfigurationOf(shared_from_this(), within);
}

Task<SimulatorDisplay> DisplayCommands::activeDisplay(DisplaySelection selection, nanoseconds within) {
  return activeDisplayOf(shared_from_this(), std::move(selection), within);
}

Task<SimulatorDisplayResolution> DisplayCommands::resolveDisplay() { return resolveDisplayOf(shared_from_this()); }

// Answers from what the tracker already holds, without a read. It gives nothing unless pushes are
// feeding the tracker and the newest resolution is a target, so a caller then has to resolve the
// display with a read.
std::optional<SimulatorDisplayResolution> DisplayCommands::followedDisplay() {
  if (!configurationTracker().follower()->isFollowingPushes()) return std::nullopt;
  auto resolution = configurationTracker().newestResolution();
  if (!resolution || !std::holds_alternative<SimulatorDisplayResolution::Target>(resolution->value())) {
    return std::nullopt;
  }
  return resolution;
}

Task<void> DisplayCommands::validate(SimulatorInteractionDisplay display) {
  return validateOf(shared_from_this(), std::move(display));
}

Task<SimulatorDisplayResolution> DisplayCommands::currentDisplay() { return currentDisplayOf(shared_from_this()); }

BufferedStream<SimulatorDisplayConfiguration> DisplayCommands::followConfigurations(nanoseconds polling) {
  auto self = shared_from_this();
  // The spawned task holds its own shared pointer to this object, which therefore lives until
  // follow() ends. follow() takes its arguments by value, so its frame does not depend on the
  // lambda's captures.
  return configurationTracker().follower()->subscribe(
      polling, [self, polling](auto pushing) { return spawn(Strand(), follow(self, polling, std::move(pushing))); });
}

Task<TargetDetail<std::vector<TargetDisplayDescription>>> DisplayCommands::describedDisplays() {
  return describedDisplaysOf(shared_from_this());
}

Task<std::uint32_t> DisplayCommands::accessibilityID(SimulatorDisplay display,
                                                     std::shared_ptr<AXBridgeTransport> transport,
                                                     AXBridgeDisplayCapabilities requiring, double receiveTimeout) {
  return accessibilityIDOf(shared_from_this(), std::move(display), std::move(transport), requiring, receiveTimeout);
}

Task<std::uint32_t> DisplayCommands::digitizerTarget(SimulatorDisplay display) {
  return digitizerTargetOf(shared_from_this(), std::move(display));
}

}  // namespace vn
