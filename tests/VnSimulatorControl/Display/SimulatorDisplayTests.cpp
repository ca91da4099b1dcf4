/*
 * Checks the display value types: rotation names and turns, the mapping of touch points and edges
 * from the rotated view back to the unrotated frame, display comparison, and error wording.
 * Geometry tests start from pixel bounds, divide by the scale to get points, and swap the axes for
 * quarter turns. A touch point is validated against the rotated point size before it is mapped,
 * and a refusal carries that size in the error. Tables hold worked results, so a change to one
 * rotation formula must agree with the point, size and edge expectations together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnSimulatorControl/Display/SimulatorDisplay.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

namespace {

using namespace vn;
using vnp::cg::CGRectMake;
using R = SimulatorDisplayRotation;

// Ordered comparisons with NaN are false, so a range check that merely looks for x < 0 or x >
// width would let it through.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Width and height are unrotated pixels; the rotation is stored beside them and does not alter the
// bounds.
SimulatorDisplayGeometry geometry(double width, double height, double scale, R rotation) {
  return {CGRectMake(0, 0, width, height), scale, rotation};
}

SimulatorDisplay displayNamed(std::string id) {
  return {std::move(id), "Built-in", SimulatorDisplayActivity::active, true, true, CGRectMake(0, 0, 1179, 2556), 3,
          R::upright};
}

// Returns the error by value so that callers can inspect its case and its stored bounds, not just
// its text.
SimulatorDisplayInteractionError invalidPointError(const SimulatorDisplayGeometry& g, CGPoint point) {
  try {
    g.unrotatedPoint(point);
  } catch (const SimulatorDisplayInteractionError& error) {
    return error;
  }
  // The fatal gtest macros need a function returning void, so this records a failure and carries
  // on. The MissingMapping result below is a different case from InvalidPoint, which makes the
  // callers' null assertion stop the test.
  ADD_FAILURE() << "no error for (" << point.x << ", " << point.y << ")";
  return SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::MissingMapping{"none"});
}

TEST(SimulatorDisplayRotationTests, RawValuesAndTurns) {
  struct Row {
    R rotation;
    std::string_view text;
    bool quarter;
    std::int32_t exif;
  };
  // The text must survive both directions, from rotation to raw value and back.
  for (const auto& row : {Row{R::upright, "rot0", false, 1}, Row{R::clockwise, "rot90", true, 6},
                          Row{R::upsideDown, "rot180", false, 3}, Row{R::counterclockwise, "rot270", true, 8}}) {
    EXPECT_EQ(rawValue(row.rotation), row.text);
    EXPECT_EQ(fromRawValue<R>(row.text), row.rotation);
    EXPECT_EQ(SimulatorDisplayRotations::isQuarterTurn(row.rotation), row.quarter);
    EXPECT_EQ(SimulatorDisplayRotations::exifOrientation(row.rotation), row.exif);
  }
  // Parsing is an exact match: a change of case or a trailing space is enough to be refused.
  for (std::string_view text : {"ROT0", "Rot90", "rot45", "", "rot0 "}) EXPECT_FALSE(fromRawValue<R>(text)) << text;
}

TEST(SimulatorDisplayGeometryTests, MapsRotatedPointsToTheUnrotatedFrame) {
  // 1179 x 2556 pixels at scale 3: W = 393, H = 852 points.
  struct Row {
    R rotation;
    CGPoint rotated;
    CGPoint unrotated;
  };
  // With (x, y) in the rotated view, clockwise gives (y, H - x), so (10, 20) becomes (20, 852 -
  // 10) = (20, 842). Upside down gives (W - x, H - y) = (383, 832), and counterclockwise gives (W
  // - y, x) = (373, 10). The corner rows show that the far edges map exactly onto the frame's
  // border.
  const Row rows[] = {
      {R::upright, {10, 20}, {10, 20}},           {R::clockwise, {0, 0}, {0, 852}},
      {R::clockwise, {10, 20}, {20, 842}},        {R::upsideDown, {10, 20}, {383, 832}},
      {R::counterclockwise, {10, 20}, {373, 10}}, {R::counterclockwise, {852, 393}, {0, 852}},
  };
  for (const auto& row : rows) {
    const auto mapped = geometry(1179, 2556, 3, row.rotation).unrotatedPoint(row.rotated);
    EXPECT_EQ(mapped, row.unrotated) << rawValue(row.rotation) << " (" << row.rotated.x << ", " << row.rotated.y << ")";
  }
  const auto clockwise = geometry(1179, 2556, 3, R::clockwise);
  // A quarter turn swaps the rotated size to 852 x 393, while the unrotated size stays 393 x 852.
  // A half turn swaps nothing.
  EXPECT_EQ(clockwise.pointSize(), (CGSize{852, 393}));
  EXPECT_EQ(clockwise.unrotatedPointSize(), (CGSize{393, 852}));
  EXPECT_EQ(geometry(1179, 2556, 3, R::upsideDown).pointSize(), (CGSize{393, 852}));
}

TEST(SimulatorDisplayGeometryTests, AcceptsTheWholeClosedRangeAndRefusesTheRest) {
  const auto g = geometry(1170, 2532, 3, R::upright);  // 390 x 844 points
  // Both ends of each axis belong to the display, and negative zero compares equal to zero, so it
  // is not taken for a negative coordinate.
  for (CGPoint point : {CGPoint{0, 0}, CGPoint{390, 844}, CGPoint{-0.0, -0.0}, CGPoint{390, 0}}) {
    EXPECT_NO_THROW(g.unrotatedPoint(point)) << point.x << ", " << point.y;
  }
  // There is no tolerance: 0.0001 of a point past the edge is refused, as are NaN and infinite
  // coordinates.
  for (CGPoint point : {CGPoint{390.0001, 10}, CGPoint{10, 844.0001}, CGPoint{-0.5, 3}, CGPoint{kNotANumber, 3},
                        CGPoint{3, -kInfinity}}) {
    const auto error = invalidPointError(g, point);
    const auto* invalid = std::get_if<SimulatorDisplayInteractionError::InvalidPoint>(&error.value());
    // Has to be fatal, because the next line dereferences the pointer.
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->bounds, (CGSize{390, 844}));
  }
}

// A display reported without area would turn every touch into a division by zero downstream.
TEST(SimulatorDisplayGeometryTests, RefusesEveryPointOfADisplayWithoutArea) {
  // The point sizes are 0 x 0, 320 x 0 and, after the clockwise swap, 568 x 0. The closed range
  // alone would accept (0, 0) in each of them, and (0.5, 0) in the last two, so the missing area
  // needs its own check.
  for (const auto& g :
       {geometry(0, 0, 1, R::upright), geometry(640, 0, 2, R::upright), geometry(0, 1136, 2, R::clockwise)}) {
    for (CGPoint point : {CGPoint{0, 0}, CGPoint{0.5, 0}}) {
      const auto error = invalidPointError(g, point);
      const auto* invalid = std::get_if<SimulatorDisplayInteractionError::InvalidPoint>(&error.value());
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->bounds, g.pointSize());
    }
  }
  EXPECT_EQ(invalidPointError(geometry(0, 0, 1, R::upright), {0, 0}).description(),
            "Touch point (0.0, 0.0) is outside the display's point bounds (0.0 x 0.0)");
}

TEST(SimulatorDisplayGeometryTests, RoundsSurfaceSizesHalfAwayFromZeroWithoutRotating) {
  // 1178.5 separates the rounding rules: half to even would give 1178, half away from zero gives
  // 1179. The result keeps width before height despite the clockwise turn, and the scale of 3 does
  // not divide it.
  EXPECT_EQ(geometry(1179.5, 1178.5, 3, R::clockwise).surfacePixelSize(), (CGSize{1180, 1179}));
  EXPECT_EQ(geometry(640.49, 1136, 2, R::upright).surfacePixelSize(), (CGSize{640, 1136}));
  // Sizes are read from the standardised rectangle.
  EXPECT_EQ((SimulatorDisplayGeometry{CGRectMake(10, 10, -640, -1136), 2, R::upright}.surfacePixelSize()),
            (CGSize{640, 1136}));
}

TEST(SimulatorDisplayGeometryTests, EdgesFollowTheRotation) {
  using E = SimulatorHIDEdge;
  // The first column is the edge as seen in the rotated view; the others are the unrotated edge
  // expected under each rotation.
  struct Row {
    E edge;
    E upright, clockwise, upsideDown, counterclockwise;
  };
  // Each turn shifts the edges round in a cycle, so clockwise sends top to left, left to bottom,
  // bottom to right and right to top. The value none has no direction and stays as it is.
  const Row rows[] = {
      {E::top, E::top, E::left, E::bottom, E::right},    {E::left, E::left, E::bottom, E::right, E::top},
      {E::bottom, E::bottom, E::right, E::top, E::left}, {E::right, E::right, E::top, E::left, E::bottom},
      {E::none, E::none, E::none, E::none, E::none},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(geometry(10, 10, 1, R::upright).unrotatedEdge(row.edge), row.upright);
    EXPECT_EQ(geometry(10, 10, 1, R::clockwise).unrotatedEdge(row.edge), row.clockwise);
    EXPECT_EQ(geometry(10, 10, 1, R::upsideDown).unrotatedEdge(row.edge), row.upsideDown);
    EXPECT_EQ(geometry(10, 10, 1, R::counterclockwise).unrotatedEdge(row.edge), row.counterclockwise);
  }
  // The tables agree: under a clockwise turn the rotated top (y = 0) lands on unrotated x = 0.
  EXPECT_EQ(geometry(30, 60, 1, R::clockwise).unrotatedPoint({17, 0}).x, 0);
}

TEST(SimulatorDisplayTests, NameAndPrimaryFlagAreNotPartOfTheConfiguration) {
  const auto a = displayNamed("A");
  auto renamed = a;
  renamed.name = "Other";
  renamed.isPrimary = false;
  // Plain equality does see the name and the primary flag, so the two comparisons are not
  // interchangeable.
  EXPECT_NE(a, renamed);
  EXPECT_TRUE(a.hasSameConfiguration(renamed));
  auto rotated = a;
  rotated.rotation = R::clockwise;
  EXPECT_FALSE(a.hasSameConfiguration(rotated));
  auto moved = a;
  // One pixel of height is enough to count as a different configuration.
  moved.bounds = CGRectMake(0, 0, 1179, 2555);
  EXPECT_FALSE(a.hasSameConfiguration(moved));
  auto inactive = a;
  inactive.activity = SimulatorDisplayActivity::inactive;
  EXPECT_FALSE(a.hasSameConfiguration(inactive));
  // size() follows the rotation but stays in pixels: the scale of 3 is not applied, and a
  // clockwise turn swaps 1179 x 2556 to 2556 x 1179.
  EXPECT_EQ(rotated.size(), (CGSize{2556, 1179}));
  EXPECT_EQ(a.size(), (CGSize{1179, 2556}));

  const auto identified = SimulatorInteractionDisplay::identified(a);
  const auto legacy = SimulatorInteractionDisplay::legacy(a.geometry());
  // An identified display and a legacy one never match here, even with equal geometry, and the
  // check is made in both directions because either side may be the receiver.
  EXPECT_FALSE(identified.hasSameConfiguration(legacy));
  EXPECT_FALSE(legacy.hasSameConfiguration(identified));
  EXPECT_TRUE(identified.hasSameConfiguration(SimulatorInteractionDisplay::identified(renamed)));
  EXPECT_TRUE(legacy.hasSameConfiguration(SimulatorInteractionDisplay::legacy(renamed.geometry())));
  EXPECT_FALSE(legacy.hasSameConfiguration(SimulatorInteractionDisplay::legacy(rotated.geometry())));
}

TEST(SimulatorDisplayErrorTests, EachCaseRendersItsSentence) {
  using IE = SimulatorDisplayInteractionError;
  // Both error types are stored as the common Error, so the sentence has to come through that
  // shared type. Whole numbers print with a decimal, as in 5.0, and very small ones in exponent
  // form, as in 1e-05. For a coordinate that is not finite, the text adds which axis is at fault
  // and why, and leaves out an axis that is fine.
  const std::vector<std::pair<Error, std::string>> cases = {
      {SimulatorDisplayError(SimulatorDisplayError::AmbiguousActiveDisplays{{"A", "B"}}),
       "Simulator currently reports multiple active integrated displays: A, B"},
      {SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{5}),
       "Simulator did not report its displays within 5.0 seconds"},
      {SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{0.00001}),
       "Simulator did not report its displays within 1e-05 seconds"},
      {SimulatorDisplayError(SimulatorDisplayError::Changed{}), "Simulator display changed during the operation"},
      {SimulatorDisplayError(SimulatorDisplayError::Transitioning{}),
       "Simulator display is still changing: layout has moved to a display that is not lit yet"},
      {SimulatorDisplayError(SimulatorDisplayError::NoActiveIntegratedDisplay{}),
       "Simulator currently reports no active integrated display"},
      {IE(IE::UnsupportedCapability{"one integrated display"}), "Simulator does not support one integrated display"},
      {IE(IE::InactiveDisplay{"A"}), "Display A is not the active integrated display"},
      {IE(IE::MissingMapping{"A"}), "Display A has no unique accessibility and touchscreen mapping"},
      {IE(IE::InvalidPoint{{500, 20}, {390, 844}}),
       "Touch point (500.0, 20.0) is outside the display's point bounds (390.0 x 844.0)"},
      {IE(IE::InvalidPoint{{kNotANumber, kInfinity}, {390, 844}}),
       "Touch point (nan, inf) is not a real position (x is NaN, y is infinite) within the display's point bounds "
       "(390.0 x 844.0)"},
      {IE(IE::NonFinitePoint{{100, -kInfinity}}), "Touch point (100.0, -inf) is not a real position (y is infinite)"},
      {IE(IE::NonFinitePoint{{kNotANumber, 1e-5}}), "Touch point (nan, 1e-05) is not a real position (x is NaN)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

}  // namespace
