/*
 * Turns one display report into a decision: a target, a fallback with its reason, or a transition.
 * The constructor hands the report to resolutionOf, which settles failed, transitioning and legacy
 * reports by itself and passes a complete list of displays on to its overload. Both work from the
 * report alone, so equal reports give equal decisions. description() renders the stored decision
 * as text and leaves the wording of a target to describeTarget.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayResolution.h"

#include <algorithm>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

namespace {

using DisplayTarget = RoutedDisplay<NoRoute>;

// Only integrated displays take part; the first matching row wins.
SimulatorDisplayResolution resolutionOf(const std::vector<SimulatorDisplay>& displays) {
  // These pointers refer into the caller's vector and are used only during this call; what goes
  // into the result is built from the displays themselves.
  std::vector<const SimulatorDisplay*> integrated;
  for (const auto& display : displays) {
    if (display.isIntegrated) integrated.push_back(&display);
  }
  // Checked before the count, so even a sole integrated display falls back when its activity is
  // unknown. Unknown activity of a display that is not integrated does not matter.
  const bool anyUnknown = std::any_of(integrated.begin(), integrated.end(), [](const SimulatorDisplay* display) {
    return display->activity == SimulatorDisplayActivity::unknown;
  });
  if (anyUnknown) return SimulatorDisplayResolution::fallback(SimulatorDisplayFallback::unknownActivity());
  // A sole integrated display is the target even when it is inactive, as there is nothing to
  // choose between.
  if (integrated.size() == 1) {
    return SimulatorDisplayResolution::target(
        DisplayTarget::sole(SimulatorInteractionDisplay::identified(*integrated.front())));
  }
  // From here on there are either no integrated displays or at least two, so activity has to
  // decide.
  std::vector<const SimulatorDisplay*> active;
  for (const auto* display : integrated) {
    if (display->isActive()) active.push_back(display);
  }
  if (active.size() == 1) return SimulatorDisplayResolution::target(DisplayTarget::selected(*active.front()));
  // Also reached when the report has no integrated display at all, not just when all of them are
  // inactive.
  if (active.empty())
    return SimulatorDisplayResolution::fallback(SimulatorDisplayFallback::noActiveIntegratedDisplay());
  // With A and B active and C inactive, the fallback carries A and B, in the order of the report.
  std::vector<std::string> uniqueIDs;
  for (const auto* display : active) uniqueIDs.push_back(display->uniqueID);
  return SimulatorDisplayResolution::fallback(SimulatorDisplayFallback::ambiguousActiveDisplays(std::move(uniqueIDs)));
}

SimulatorDisplayResolution resolutionOf(const SimulatorDisplayReport& report) {
  using R = SimulatorDisplayReport;
  if (const auto* failed = std::get_if<R::Failed>(&report.value())) {
    return SimulatorDisplayResolution::fallback(SimulatorDisplayFallback::unreadable(failed->error));
  }
  if (report.isTransitioning()) return SimulatorDisplayResolution::transitioning();
  // A legacy report tells no activity, so the count alone decides: one integrated display is the
  // target, while 0 or 2 give a fallback carrying that number.
  if (const auto* legacy = std::get_if<R::Legacy>(&report.value())) {
    if (legacy->integrated.size() == 1) {
      return SimulatorDisplayResolution::target(
          DisplayTarget::sole(SimulatorInteractionDisplay::legacy(legacy->integrated.front())));
    }
    return SimulatorDisplayResolution::fallback(
        SimulatorDisplayFallback::legacyIntegratedDisplays(legacy->integrated.size()));
  }
  // Displays is the one case left; without the branches above, std::get would throw for the
  // others.
  return resolutionOf(std::get<R::Displays>(report.value()).displays);
}

}  // namespace

SimulatorDisplayResolution::SimulatorDisplayResolution(const SimulatorDisplayReport& report)
    : SimulatorDisplayResolution(resolutionOf(report)) {}

namespace {

std::string describeTarget(const DisplayTarget& target) {
  return std::visit(
      Overloaded{
          [](const DisplayTarget::Selected& c) { return "selected " + c.display.uniqueID; },
          [](const DisplayTarget::Sole& c) {
            return std::visit(
                Overloaded{
                    [](const SimulatorInteractionDisplay::Identified& d) {
                      // A sole display may have been chosen while inactive, so the text says so,
                      // as in "sole A, not active". Selected displays need no such note, because
                      // resolutionOf selects only active ones.
                      return "sole " + d.display.uniqueID + (d.display.isActive() ? "" : ", not active");
                    },
                    [](const SimulatorInteractionDisplay::Legacy&) { return std::string("sole legacy display"); },
                },
                c.display.value());
          },
      },
      target.value());
}

}  // namespace

std::string SimulatorDisplayResolution::description() const {
  // std::visit needs a handler for each alternative, here and in the nested visit, so a case added
  // to either variant does not compile until it has its text. Two legacy displays read "fallback
  // (2 integrated displays in a legacy report)".
  return std::visit(
      Overloaded{
          [](const SimulatorDisplayResolution::Transitioning&) { return std::string("transitioning"); },
          [](const SimulatorDisplayResolution::Target& t) { return "target (" + describeTarget(t.target) + ")"; },
          [](const SimulatorDisplayResolution::Fallback& f) {
            return "fallback (" +
                   std::visit(Overloaded{
                                  [](const SimulatorDisplayFallback::Unreadable& c) {
                                    return "unreadable: " + c.error.description();
                                  },
                                  [](const SimulatorDisplayFallback::LegacyIntegratedDisplays& c) {
                                    return std::to_string(c.count) + " integrated displays in a legacy report";
                                  },
                                  [](const SimulatorDisplayFallback::AmbiguousActiveDisplays& c) {
                                    return "ambiguous active displays " +
                                           CollectionInformation::oneLineDescription(c.uniqueIDs);
                                  },
                                  [](const SimulatorDisplayFallback::UnknownActivity&) {
                                    return std::string("unknown activity");
                                  },
                                  [](const SimulatorDisplayFallback::NoActiveIntegratedDisplay&) {
                                    return std::string("no active integrated display");
                                  },
                              },
                              f.fallback.value()) +
                   ")";
          },
      },
      value_);
}

}  // namespace vn
