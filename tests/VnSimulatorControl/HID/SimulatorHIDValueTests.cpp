/*
 * Checks the accepted range of a hinge angle, its equality and hash, and the mapping between
 * screen edges and their raw numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/HID/SimulatorHingeAngle.h"
#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"

namespace {

using namespace vn;

TEST(SimulatorHingeAngleTests, AcceptsZeroToOneHundredEightyDegrees) {
  for (double degrees : {0.0, -0.0, 90.0, 180.0}) EXPECT_EQ(SimulatorHingeAngle(degrees).degrees(), degrees);
  // -0.0 equals 0.0, so the comparison above cannot tell whether the sign was kept.
  EXPECT_TRUE(std::signbit(SimulatorHingeAngle(-0.0).degrees()));
  for (double degrees :
       {-0.0001, 180.0001, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    try {
      SimulatorHingeAngle angle(degrees);
      ADD_FAILURE() << degrees << " accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.description(), "Hinge angle must be finite and between 0 and 180 degrees");
    }
  }
  EXPECT_EQ(SimulatorHingeAngle(0.0), SimulatorHingeAngle(-0.0));
  // Values that compare equal must hash alike, although the two zeros differ in their bits.
  EXPECT_EQ(std::hash<SimulatorHingeAngle>()(SimulatorHingeAngle(0.0)),
            std::hash<SimulatorHingeAngle>()(SimulatorHingeAngle(-0.0)));
}

TEST(SimulatorHIDEdgeTests, RawValuesAndNames) {
  for (std::uint32_t raw = 0; raw <= 4; ++raw) {
    auto edge = SimulatorHIDEdges::fromRawValue(raw);
    ASSERT_TRUE(edge);
    EXPECT_EQ(SimulatorHIDEdges::rawValue(*edge), raw);
    // allCases is ordered by raw value, so the number doubles as the index; reordering the list
    // breaks this.
    EXPECT_EQ(SimulatorHIDEdges::allCases[raw], *edge);
  }
  EXPECT_FALSE(SimulatorHIDEdges::fromRawValue(5));
  EXPECT_EQ(displayName(SimulatorHIDEdge::bottom), "bottom");
  EXPECT_EQ(displayName(SimulatorHIDEdge::none), "none");
}

}  // namespace
