/*
 * Checks the three ways a device orientation is read: from its exact text, from a motion state
 * number, and from an XPC value, where a text is the one accepted form.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"
#include "VnSimulatorControl/XPC/XPCDecoder.h"

namespace {

using namespace vn;
using O = SimulatorDeviceOrientation;

TEST(SimulatorDeviceOrientationTests, TextsAndMotionStates) {
  EXPECT_EQ(fromRawValue<O>("portraitUpsideDown"), O::portraitUpsideDown);
  // Matching is exact: a changed case, an abbreviation or a hyphen gives an empty result, not an
  // error.
  for (std::string_view text : {"PortraitUpsideDown", "", "pud", "landscape-left"}) {
    EXPECT_FALSE(fromRawValue<O>(text)) << text;
  }
  EXPECT_EQ(allCases<O>().size(), 7u);
  EXPECT_EQ(SimulatorDeviceOrientations::motionState(0), O::unknown);
  EXPECT_EQ(SimulatorDeviceOrientations::motionState(3), O::landscapeLeft);
  EXPECT_EQ(SimulatorDeviceOrientations::motionState(6), O::faceDown);
  // The two values just outside 0 to 6. The failure line after the call is reached when nothing is
  // thrown, and the message must quote the number.
  for (std::int64_t value : {7, -1}) {
    try {
      SimulatorDeviceOrientations::motionState(value);
      ADD_FAILURE() << value;
    } catch (const SimulatorCoreDeviceError& error) {
      EXPECT_EQ(error, SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{
                           "Unrecognized device orientation: " + std::to_string(value)}));
      EXPECT_EQ(error.description(),
                "Simulator CoreDevice service unavailable: Unrecognized device orientation: " + std::to_string(value));
    }
  }
}

TEST(SimulatorDeviceOrientationTests, DecodesFromAnXPCTextOnly) {
  EXPECT_EQ(XPCDecoderImpl(vnp::xpc::String::create("faceUp"), {}).decode<O>(), O::faceUp);
  EXPECT_THROW(XPCDecoderImpl(vnp::xpc::String::create("FaceUp"), {}).decode<O>(), XPCDecodingError);
  // A number is refused here even though motionState takes numbers.
  EXPECT_THROW(XPCDecoderImpl(vnp::xpc::Int64::create(1), {}).decode<O>(), XPCDecodingError);
}

}  // namespace
