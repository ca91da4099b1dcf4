/*
 * Orders display reports and builds configurations from them. observation resolves a report,
 * returns a failure as it is, answers an overtaken read from newest_, and otherwise builds, stores
 * and offers a configuration in one locked step. newest_ moves with each accepted report, while
 * current_ moves only with settled ones and is the base for generations and for configurations
 * during a transition.
 */
#include "VnSimulatorControl/Display/DisplayConfigurationTracker.h"

#include "vnbase/threading/Mutex.h"

namespace vn {

namespace {

using Active = SimulatorDisplayConfiguration::ActiveDisplay;
using Phase = SimulatorDisplayConfiguration::Phase;

// Maps a resolution to the active display. A target gives its display, or just a geometry when it
// is a legacy one. Transitions and layouts with no single active display give unresolved; the
// remaining fallbacks give unknown.
Active activeFor(const SimulatorDisplayResolution& resolution) {
  using R = SimulatorDisplayResolution;
  if (const auto* target = std::get_if<R::Target>(&resolution.value())) {
    if (const auto* selected = std::get_if<RoutedDisplay<NoRoute>::Selected>(&target->target.value())) {
      return Active::identified(selected->display);
    }
    const auto& sole = std::get<RoutedDisplay<NoRoute>::Sole>(target->target.value()).display;
    if (const auto* identified = std::get_if<SimulatorInteractionDisplay::Identified>(&sole.value())) {
      return Active::identified(identified->display);
    }
    return Active::unidentified(std::get<SimulatorInteractionDisplay::Legacy>(sole.value()).geometry);
  }
  if (std::holds_alternative<R::Transitioning>(resolution.value())) return Active::unresolved();
  const auto& fallback = std::get<R::Fallback>(resolution.value()).fallback.value();
  if (std::holds_alternative<SimulatorDisplayFallback::AmbiguousActiveDisplays>(fallback) ||
      std::holds_alternative<SimulatorDisplayFallback::NoActiveIntegratedDisplay>(fallback)) {
    return Active::unresolved();
  }
  return Active::unknown();
}

// Compares position by position, so the order of the displays counts as well as their content.
bool sameBasis(const std::vector<SimulatorInteractionDisplay>& a, const std::vector<SimulatorInteractionDisplay>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].hasSameConfiguration(b[i])) return false;
  }
  return true;
}

}  // namespace

DisplayConfigurationTracker::DisplayConfigurationTracker() : follower_(DisplayConfigurationFollower::create()) {}

std::uint64_t DisplayConfigurationTracker::nextReadNumber() {
  vnbase::MutexLock guard(lock_);
  // Incremented first, so the first read is number 1.
  return ++sequence_;
}

std::optional<SimulatorDisplayResolution> DisplayConfigurationTracker::newestResolution() const {
  vnbase::MutexLock guard(lock_);
  if (!newest_) return std::nullopt;
  return newest_->resolution;
}

std::optional<SimulatorDisplayConfiguration> DisplayConfigurationTracker::latest() const {
  vnbase::MutexLock guard(lock_);
  if (!current_) return std::nullopt;
  return current_->configuration;
}

DisplayConfigurationTracker::Observation DisplayConfigurationTracker::observation(const DisplayRead& read) {
  SimulatorDisplayResolution resolution(read.report);
  // A failed report returns before the lock and leaves newest_ alone, so an older read that is
  // still on its way can be accepted afterwards.
  if (const auto* failed = std::get_if<SimulatorDisplayReport::Failed>(&read.report.value())) {
    return {failed->error, std::move(resolution)};
  }
  vnbase::MutexLock guard(lock_);
  // If read 5 was accepted and read 4 is answered later, read 4 gets the configuration and
  // resolution of read 5 and changes nothing.
  if (newest_ && read.sequence < newest_->sequence) return {newest_->configuration, newest_->resolution};
  auto built = configuration(read.report, resolution);
  newest_ = Newest{read.sequence, built, resolution};
  // Offered before the lock is released; two accepted reads could otherwise reach the follower in
  // reverse order.
  follower_->offer(built);
  return {std::move(built), std::move(resolution)};
}

SimulatorDisplayConfiguration DisplayConfigurationTracker::observe(const DisplayRead& read) {
  auto result = observation(read);
  if (auto* error = std::get_if<SimulatorCoreDeviceError>(&result.configuration)) throw *error;
  return std::get<SimulatorDisplayConfiguration>(std::move(result.configuration));
}

SimulatorDisplayConfiguration DisplayConfigurationTracker::configuration(const SimulatorDisplayReport& report,
                                                                         const SimulatorDisplayResolution& resolution) {
  using R = SimulatorDisplayReport;
  if (const auto* transition = std::get_if<R::Transitioning>(&report.value())) {
    // A transition keeps the displays, active display and generation of the last settled report
    // and changes only the phase. current_ stays as it is, so the next settled report is compared
    // with the layout from before the transition.
    if (current_) {
      auto moving = current_->configuration;
      moving.phase = Phase::transitioning(transition->incoming);
      return moving;
    }
    return {1, {}, Active::unresolved(), Phase::transitioning(transition->incoming)};
  }
  std::vector<SimulatorInteractionDisplay> basis;
  std::vector<SimulatorDisplay> displays;
  if (const auto* list = std::get_if<R::Displays>(&report.value())) {
    displays = list->displays;
    for (const auto& display : displays) basis.push_back(SimulatorInteractionDisplay::identified(display));
  } else {
    // Legacy reports fill only the basis: the configuration lists no displays, yet a changed
    // geometry still raises the generation.
    for (const auto& geometry : std::get<R::Legacy>(report.value()).integrated) {
      basis.push_back(SimulatorInteractionDisplay::legacy(geometry));
    }
  }
  // The first settled report gets generation 1, even after a transition that was already given 1.
  // From then on, an equal basis at generation 3 stays at 3 and a different one gives 4.
  std::uint64_t generation = 1;
  if (current_) {
    generation = current_->configuration.generation + (sameBasis(current_->basis, basis) ? 0 : 1);
  }
  SimulatorDisplayConfiguration built{generation, std::move(displays), activeFor(resolution), Phase::settled()};
  current_ = Current{built, std::move(basis)};
  return built;
}

}  // namespace vn
