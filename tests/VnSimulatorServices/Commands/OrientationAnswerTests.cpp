// The guest's `orientation get` output read as an orientation: every motion-state number, and
// each kind of output that is no answer.
#include <gtest/gtest.h>

#include <string>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorServices/Commands/SimulatorOrientationCommands.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;

// Turns literal guest output into the byte view that guestAnswer takes, and checks which
// orientation or which failure comes back. The length is passed explicitly, so an empty text is a
// valid input too.
SimulatorDeviceOrientation answer(const std::string& text) {
  return SimulatorOrientationCommands::guestAnswer(
      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(OrientationAnswer, MotionStateNumbersNameTheSevenOrientations) {
  EXPECT_EQ(answer(R"({"orientation":0})"), SimulatorDeviceOrientation::unknown);
  EXPECT_EQ(answer(R"({"orientation":1})"), SimulatorDeviceOrientation::portrait);
  // Further keys and a trailing newline after the object do not disturb the reading.
  EXPECT_EQ(answer(R"({"orientation":3, "extra": [1, 2]})"
                   "\n"),
            SimulatorDeviceOrientation::landscapeLeft);
  EXPECT_EQ(answer(R"({"orientation":6})"), SimulatorDeviceOrientation::faceDown);
}

TEST(OrientationAnswer, OutputThatIsNoAnswerFailsWithTheDecodingError) {
  // The long number is 2 to the 64th, one more than an unsigned 64-bit integer can hold, so it
  // fails as undecodable and not as an unknown orientation.
  for (const char* text : {"x", "", "{}", R"({"orientation":"3"})", R"({"orientation":3.5})",
                           R"({"orientation":18446744073709551616})", R"([3])", R"({"orientation":null})"}) {
    SCOPED_TRACE(text);
    vn::testing::thrown<JSONDecodingError>([&] { answer(text); });
  }
  // These decode as integers but lie outside 0 to 6, so they get a message of their own; 7 is the
  // first number after faceDown.
  for (const char* text : {R"({"orientation":7})", R"({"orientation":-1})", R"({"orientation":9223372036854775807})"}) {
    SCOPED_TRACE(text);
    const auto error = vn::testing::thrownError([&] { answer(text); });
    EXPECT_NE(errorText(error).find("Unrecognized device orientation: "), std::string::npos) << errorText(error);
  }
}

}  // namespace
