#include <gtest/gtest.h>

#include "frontend/SimulatorCommandTarget.h"
#include "tests/support/RunTask.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn::frontend;

// A name without an orientation fails before the simulator is asked, in the tool's own domain, and
// its text says what was asked for and what is accepted.
TEST(SimulatorCommandTargetTests, AnUnknownOrientationNamesItselfAndTheAcceptedOnes) {
  SimulatorCommandTarget target(nullptr, nullptr);
  for (const std::string name : {"sideways", "faceUp", ""}) {
    try {
      vn::testing::runTask(target.setOrientation(name));
      ADD_FAILURE() << name << " was accepted";
    } catch (const vnp::fnd::Error& error) {
      EXPECT_EQ(error.domain(), "ferrule");
      EXPECT_EQ(error.code(), 1);
      EXPECT_EQ(error.localizedDescription(),
                "Unknown orientation \"" + name +
                    "\": the orientations are portrait, portraitUpsideDown, landscapeLeft and landscapeRight");
    }
  }
}

}  // namespace
