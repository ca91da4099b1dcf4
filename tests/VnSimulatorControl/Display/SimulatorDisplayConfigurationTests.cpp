/*
 * Checks how a display report is reduced to one interaction target, and how a configuration
 * answers when asked for its active display or geometry. The first test feeds hand-built reports
 * to the resolution and compares the whole result, either a target, a transition or a fallback
 * with its reason. The second builds configurations directly and compares the values returned or
 * the text of the error thrown. Both build their displays with one helper, so displays differ just
 * in id, activity and whether they are integrated.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayResolution.h"

namespace {

using namespace vn;
using A = SimulatorDisplayActivity;
using Fallback = SimulatorDisplayFallback;
using Resolution = SimulatorDisplayResolution;
using Target = RoutedDisplay<NoRoute>;

// Bounds, scale and rotation are fixed, so a difference in outcome between two such displays comes
// from the arguments and not from geometry.
SimulatorDisplay configuredDisplay(std::string id, A activity, bool integrated = true) {
  return {std::move(id),
          "D",
          activity,
          false,
          integrated,
          vnp::cg::CGRectMake(0, 0, 640, 1136),
          2,
          SimulatorDisplayRotation::upright};
}

// Catches E alone, so an exception of an unrelated type escapes and fails the test. This makes the
// template argument an assertion about the error type as well as a way to read its text.
template <class E, class F>
std::string thrownDescription(F&& call) {
  try {
    call();
  } catch (const E& error) {
    return error.description();
  }
  // Matches no expected sentence, so a call that returns normally shows up as a text mismatch.
  return "(nothing thrown)";
}

TEST(SimulatorDisplayResolutionTests, DecidesFromOneReport) {
  const auto a = configuredDisplay("A", A::active);
  const auto b = configuredDisplay("B", A::inactive);
  const auto external = configuredDisplay("X", A::active, false);
  // Legacy reports carry bare geometries without ids or activity, so those rows can be decided by
  // count alone.
  const SimulatorDisplayGeometry g{vnp::cg::CGRectMake(0, 0, 640, 1136), 2, SimulatorDisplayRotation::upright};
  const auto failure = SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{});
  struct Row {
    const char* name;
    SimulatorDisplayReport report;
    Resolution expected;
  };
  // External displays are dropped before counting: {b, external} leaves b as the sole integrated
  // display, and it is accepted although inactive. With two integrated displays exactly one must
  // be active, and it comes back as selected, not sole. Unknown activity forces a fallback even
  // for a single display. Legacy geometries are not merged when equal, so {g, g} counts as 2.
  const Row rows[] = {
      {"failed", SimulatorDisplayReport::failed(failure), Resolution::fallback(Fallback::unreadable(failure))},
      {"transition", SimulatorDisplayReport::transitioning(a), Resolution::transitioning()},
      {"one legacy", SimulatorDisplayReport::legacy({g}),
       Resolution::target(Target::sole(SimulatorInteractionDisplay::legacy(g)))},
      {"no legacy", SimulatorDisplayReport::legacy({}), Resolution::fallback(Fallback::legacyIntegratedDisplays(0))},
      {"two legacy", SimulatorDisplayReport::legacy({g, g}),
       Resolution::fallback(Fallback::legacyIntegratedDisplays(2))},
      {"sole inactive beside an active external", SimulatorDisplayReport::displays({b, external}),
       Resolution::target(Target::sole(SimulatorInteractionDisplay::identified(b)))},
      {"one of two active", SimulatorDisplayReport::displays({a, b}), Resolution::target(Target::selected(a))},
      {"both active", SimulatorDisplayReport::displays({a, configuredDisplay("B", A::active)}),
       Resolution::fallback(Fallback::ambiguousActiveDisplays({"A", "B"}))},
      {"both inactive", SimulatorDisplayReport::displays({configuredDisplay("A", A::inactive), b}),
       Resolution::fallback(Fallback::noActiveIntegratedDisplay())},
      {"one unknown among two", SimulatorDisplayReport::displays({a, configuredDisplay("B", A::unknown)}),
       Resolution::fallback(Fallback::unknownActivity())},
      {"sole unknown", SimulatorDisplayReport::displays({configuredDisplay("A", A::unknown)}),
       Resolution::fallback(Fallback::unknownActivity())},
      {"empty", SimulatorDisplayReport::displays({}), Resolution::fallback(Fallback::noActiveIntegratedDisplay())},
      {"only external", SimulatorDisplayReport::displays({external}),
       Resolution::fallback(Fallback::noActiveIntegratedDisplay())},
  };
  // The row name is printed on a mismatch, since the loop makes all rows fail at the same place.
  for (const auto& row : rows) EXPECT_EQ(Resolution(row.report), row.expected) << row.name;
}

TEST(SimulatorDisplayConfigurationTests, ActiveDisplayAndGeometryExplainWhatIsMissing) {
  using Active = SimulatorDisplayConfiguration::ActiveDisplay;
  using Phase = SimulatorDisplayConfiguration::Phase;
  const auto a = configuredDisplay("A", A::active);
  const auto b = configuredDisplay("B", A::active);
  const SimulatorDisplayGeometry g{vnp::cg::CGRectMake(0, 0, 10, 20), 1, SimulatorDisplayRotation::clockwise};

  SimulatorDisplayConfiguration identified{1, {a}, Active::identified(a), Phase::settled()};
  EXPECT_EQ(identified.activeDisplay(), a);
  EXPECT_EQ(identified.activeGeometry(), a.geometry());

  // Geometry can be known without a display to attach it to: activeGeometry() answers with g,
  // while activeDisplay() has no id to offer and throws.
  SimulatorDisplayConfiguration unidentified{1, {}, Active::unidentified(g), Phase::settled()};
  EXPECT_EQ(unidentified.activeGeometry(), g);
  EXPECT_EQ(thrownDescription<SimulatorDisplayInteractionError>([&] { unidentified.activeDisplay(); }),
            "Simulator does not support an identified integrated display");

  // The unresolved state holds no reason of its own; the message follows from the listed displays.
  // X is active but external, so it is left out and the text names A and B in list order.
  SimulatorDisplayConfiguration ambiguous{
      2, {a, configuredDisplay("X", A::active, false), b}, Active::unresolved(), Phase::settled()};
  EXPECT_EQ(thrownDescription<SimulatorDisplayError>([&] { ambiguous.activeDisplay(); }),
            "Simulator currently reports multiple active integrated displays: A, B");
  EXPECT_EQ(thrownDescription<SimulatorDisplayError>([&] { ambiguous.activeGeometry(); }),
            "Simulator currently reports multiple active integrated displays: A, B");

  // Same unresolved state as above, but with no active integrated display in the list the error
  // changes to the one for none.
  SimulatorDisplayConfiguration unlit{2, {configuredDisplay("A", A::inactive)}, Active::unresolved(), Phase::settled()};
  EXPECT_EQ(thrownDescription<SimulatorDisplayError>([&] { unlit.activeDisplay(); }),
            "Simulator currently reports no active integrated display");

  // Unknown differs from unresolved: it raises an interaction error about missing support, and the
  // wording depends on whether a display or just a geometry was requested.
  SimulatorDisplayConfiguration unknown{3, {}, Active::unknown(), Phase::settled()};
  EXPECT_EQ(thrownDescription<SimulatorDisplayInteractionError>([&] { unknown.activeDisplay(); }),
            "Simulator does not support one active integrated display");
  EXPECT_EQ(thrownDescription<SimulatorDisplayInteractionError>([&] { unknown.activeGeometry(); }),
            "Simulator does not support one integrated display");

  // The phase comes first.
  SimulatorDisplayConfiguration moving{1, {a}, Active::identified(a), Phase::transitioning(b)};
  // Active::identified(a) would satisfy both calls in a settled phase, so the throw shows that the
  // transition is checked before the active display is looked at.
  EXPECT_EQ(thrownDescription<SimulatorDisplayError>([&] { moving.activeDisplay(); }),
            SimulatorDisplayError(SimulatorDisplayError::Transitioning{}).description());
  EXPECT_EQ(thrownDescription<SimulatorDisplayError>([&] { moving.activeGeometry(); }),
            SimulatorDisplayError(SimulatorDisplayError::Transitioning{}).description());
}

}  // namespace
