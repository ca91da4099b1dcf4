/*
 * Checks how overlay commands are decoded from JSON and how their points are mapped to picture
 * pixels. The first half turns JSON text into shapes and effects, or into an error whose path and
 * message are compared exactly. The second half builds coordinate transforms from a screen size,
 * scales, bar heights and an optional canvas, then compares the derived sizes and offsets. The two
 * halves share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "VnSimulatorVideo/Overlay/OverlayCommand.h"
#include "VnSimulatorVideo/Overlay/OverlayCoordinateTransform.h"
#include "tests/support/Thrown.h"

namespace {

using vn::JSONDecodingError;
using vn::OverlayColor;
using vn::OverlayCommand;
using vn::OverlayCoordinateTransform;
using vn::OverlayCoordSpace;
using vn::OverlayEffect;
using vn::OverlayShape;
using vn::testing::thrown;

OverlayCommand decoded(std::string_view text) { return vn::jsonDecoded<OverlayCommand>(vn::jsonBytes(text)); }

// Turns the exception into a value, so that its path and its message can be checked separately.
JSONDecodingError failure(std::string_view text) {
  return thrown<JSONDecodingError>([&] { decoded(text); });
}

TEST(OverlayCommandTests, DecodesEveryShapeAndEffect) {
  const auto command = decoded(R"({"overlays":[
    {"circle":{"x":100,"y":200.5,"radius":20,"rgba":[255,0,0,0.5],"effect":{"fadeout":{"durationMs":500}}}},
    {"rectangle":{"x":1,"y":2,"width":-10,"height":4,"rgba":[],"effect":{"translate":{"x":5,"y":6,"durationMs":0}}}},
    {"circle":{"x":0,"y":0,"radius":1,"rgba":[1,2,3,4,5,6],"effect":{"fadein":{"durationMs":-1}}}},
    {"label":{"text":"héllo","padding":4,"font":"Monaco 12"}}]})");
  // The entries keep the order of the JSON. Colour lists are stored at whatever length they
  // arrive, here 4, 0 and 6 numbers, and negative widths and durations are kept.
  const std::vector<OverlayShape> expected{
      OverlayShape::circle({100, 200.5, 20, {255, 0, 0, 0.5}, OverlayEffect::fadeout(500)}),
      OverlayShape::rectangle({1, 2, -10, 4, {}, OverlayEffect::translate({5, 6, 0})}),
      OverlayShape::circle({0, 0, 1, {1, 2, 3, 4, 5, 6}, OverlayEffect::fadein(-1)}),
      OverlayShape::label({"héllo", 4, "Monaco 12"}),
  };
  EXPECT_EQ(command.overlays, expected);
  EXPECT_EQ(command.overlays[0].effect()->kind(), OverlayEffect::Case::fadeout);
  EXPECT_EQ(command.overlays[2].effect()->kind(), OverlayEffect::Case::fadein);
  EXPECT_EQ(command.overlays[1].effect()->durationMs(), 0);
  // A label carries no effect, so the accessor is empty for it.
  EXPECT_FALSE(command.overlays[3].effect());
  // What is written reads back the same, one key per shape and effect.
  EXPECT_EQ(vn::jsonDecoded<OverlayCommand>(vn::jsonEncoded(command)), command);
}

// The decoder's own order decides, not the order in the text: circle beats a label written before
// it, and fadein beats an earlier translate. Unknown keys beside a known one are ignored.
TEST(OverlayCommandTests, TheFirstKnownKeyWins) {
  const auto command = decoded(R"({"overlays":[
    {"label":{"text":"t","padding":0,"font":""},"circle":{"x":1,"y":2,"radius":3,"rgba":[]},"extra":7},
    {"rectangle":{"x":1,"y":2,"width":3,"height":4,"rgba":[],
                  "effect":{"translate":{"x":1,"y":1,"durationMs":1},"fadein":{"durationMs":9},"spin":{}}}}]})");
  ASSERT_EQ(command.overlays.size(), 2u);
  // The circle has no effect key, which is allowed and decodes to an empty optional.
  EXPECT_EQ(command.overlays[0], OverlayShape::circle({1, 2, 3, {}, std::nullopt}));
  EXPECT_EQ(command.overlays[1].effect(), OverlayEffect::fadein(9));
}

TEST(OverlayCommandTests, BadCommandsFailAtTheirPathWithTheReadersText) {
  struct Case {
    std::string_view text;
    std::string path;
    std::string message;
  };
  // Paths join keys and array positions with dots. A missing key is included in its path, as in
  // the fadeout row, while an unknown shape or effect stops at the object that should have held a
  // known one.
  const Case cases[] = {
      {R"({"overlays":[{"triangle":{}}]})", "overlays.0", "Unknown shape type"},
      {R"({"overlays":[{}]})", "overlays.0", "Unknown shape type"},
      {R"({"overlays":[{"circle":{"x":1,"y":1,"radius":1,"rgba":[],"effect":{"fadeout":{}}}}]})",
       "overlays.0.circle.effect.fadeout.durationMs", "No value associated with key \"durationMs\"."},
      {R"({"overlays":[{"circle":{"x":1,"y":1,"radius":1,"rgba":[],"effect":{"spin":{"durationMs":1}}}}]})",
       "overlays.0.circle.effect", "Unknown effect type"},
      {R"({"overlays":[{"rectangle":{"x":1,"y":1,"width":"wide","height":1,"rgba":[]}}]})",
       "overlays.0.rectangle.width", "Expected a number but found string instead."},
      {R"({"overlays":[{"label":{"text":"t","padding":1}}]})", "overlays.0.label.font",
       "No value associated with key \"font\"."},
      {R"({"overlays":[{"circle":{"x":1,"y":1,"radius":1,"rgba":[1,"2"]}}]})", "overlays.0.circle.rgba.1",
       "Expected a number but found string instead."},
      {R"({"shapes":[]})", "overlays", "No value associated with key \"overlays\"."},
      {R"({"overlays":{}})", "overlays", "Expected an array but found object instead."},
      {R"({"overlays":[[]]})", "overlays.0", "Expected an object but found array instead."},
  };
  for (const auto& c : cases) {
    const auto error = failure(c.text);
    EXPECT_EQ(error.codingPath(), c.path) << c.text;
    EXPECT_EQ(error.message(), c.message) << c.text;
  }
  // Picks the unknown shape and the unknown effect by their place in the table, so a row added
  // before them shifts these indexes.
  EXPECT_TRUE(std::holds_alternative<JSONDecodingError::DataCorrupted>(failure(cases[0].text).value()));
  EXPECT_TRUE(std::holds_alternative<JSONDecodingError::DataCorrupted>(failure(cases[3].text).value()));
}

TEST(OverlayCommandTests, DeepNestingIsNeitherACrashNorAHang) {
  // A parser or decoder that called itself once per bracket would need 100,000 nested calls here
  // and could run out of stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The outermost bracket is taken as the rgba list itself. Its first element is then another
  // array where a number belongs, so the error is an ordinary type mismatch.
  EXPECT_EQ(failure(R"({"overlays":[{"circle":{"x":1,"y":1,"radius":1,"rgba":)" + deep + "}}]}").message(),
            "Expected a number but found array instead.");
  // Nesting under keys the decoder ignores is read and dropped.
  EXPECT_EQ(decoded(R"({"overlays":[],"extra":)" + deep + "}").overlays.size(), 0u);
  (void)failure(R"({"overlays":[{"circle":)" + std::string(100000, '['));  // not JSON
}

TEST(OverlayCommandTests, ValuesAreNotValidated) {
  // Negative radii, negative durations and huge coordinates pass through the decoder unchanged, so
  // code that draws them has to cope.
  const auto command = decoded(
      R"({"overlays":[{"circle":{"x":-1e300,"y":1e300,"radius":-5,"rgba":[],"effect":{"fadeout":{"durationMs":-3}}}}]})");
  EXPECT_EQ(command.overlays[0], OverlayShape::circle({-1e300, 1e300, -5, {}, OverlayEffect::fadeout(-3)}));
}

TEST(OverlayCommandTests, ColoursFillMissingComponents) {
  // Red, green and blue are divided by 255, but alpha is taken as it stands. Missing colours
  // become 0 and a missing alpha becomes 1.
  EXPECT_EQ(OverlayColor::fromRGBA({255}), (OverlayColor{1, 0, 0, 1}));
  EXPECT_EQ(OverlayColor::fromRGBA({}), (OverlayColor{0, 0, 0, 1}));
  EXPECT_EQ(OverlayColor::fromRGBA({0, 0, 255, 0.5}), (OverlayColor{0, 0, 1, 0.5}));
  // 51 ÷ 255 is 0.2 and 102 ÷ 255 is 0.4; the fifth number is ignored.
  EXPECT_EQ(OverlayColor::fromRGBA({51, 102, 255, 0.25, 99}), (OverlayColor{0.2, 0.4, 1, 0.25}));
}

TEST(OverlayCoordinateTransformTests, MapsShapePointsToPicturePixels) {
  using P = vnp::cg::CGPoint;
  struct Case {
    const char* name;
    OverlayCoordinateTransform transform;
    P point;
    P pixel;
    P letterbox;
  };
  // Device points start below the top bar, composed points at its upper edge, so (0, 0) and (0,
  // 24) both land on row 72. In the wider canvas the spare 1440 − 1179 = 261 columns are halved to
  // 130.5. In the shrunk row a 200 × 100 screen fits a 100 × 100 canvas at 0.5 and is 50 high,
  // which leaves 25 above it; x = 20 becomes 10, and y = 10 becomes 25 plus the full 10-pixel bar,
  // 35.
  const Case cases[] = {
      {"same canvas", {1179, 2556, 3, 1, 0, 0, 0, 0, OverlayCoordSpace::device}, {100, 200}, {300, 600}, {0, 0}},
      {"wider canvas",
       {1179, 2556, 3, 1, 0, 0, 0, 0, OverlayCoordSpace::device, 1440, 2556},
       {0, 0},
       {130.5, 0},
       {130.5, 0}},
      {"composed top bar", {1179, 2556, 3, 1, 24, 72, 0, 0, OverlayCoordSpace::composed}, {0, 24}, {0, 72}, {0, 0}},
      {"device top bar", {1179, 2556, 3, 1, 24, 72, 0, 0, OverlayCoordSpace::device}, {0, 0}, {0, 72}, {0, 0}},
      // Half-size video in a canvas twice as high: fit 1, the screen centred vertically.
      {"half-size video",
       {100, 200, 2, 0.5, 24, 24, 24, 24, OverlayCoordSpace::composed, 100, 400},
       {10, 24},
       {10, 74},
       {0, 50}},
      // A screen shrunk to fit: the bar keeps its full height, shapes below it take the fit.
      {"shrunk composed",
       {200, 100, 1, 1, 10, 10, 0, 0, OverlayCoordSpace::composed, 100, 100},
       {20, 10},
       {10, 35},
       {0, 25}},
      {"empty screen", {0, 0, 2, 1, 0, 0, 0, 0, OverlayCoordSpace::device, 50, 50}, {1, 1}, {27, 27}, {25, 25}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.transform.pixelPoint(c.point.x, c.point.y), c.pixel) << c.name;
    EXPECT_EQ(c.transform.letterboxOffset, c.letterbox) << c.name;
  }
}

TEST(OverlayCoordinateTransformTests, SizesScalesAndBorders) {
  // The overlay scale is 3 × 0.5 = 1.5. The 24-point bar then takes exactly its 36 pixels, so no
  // inset correction remains. The canvas is wider than the screen but equally high, so the fit is
  // 1 and shapes keep the scale of 1.5.
  const OverlayCoordinateTransform t(1179, 2556, 3, 0.5, 24, 36, 24, 36, OverlayCoordSpace::composed, 1441, 2556);
  EXPECT_EQ(t.bufferWidth, 720);  // 720.5 truncated
  EXPECT_EQ(t.bufferHeight, 36 + 1278 + 36);
  EXPECT_EQ(t.overlayScale, 1.5);
  EXPECT_EQ(t.headerHeight, 36);
  EXPECT_EQ(t.insetCorrection, (vnp::cg::CGPoint{0, 0}));
  EXPECT_EQ(t.shapeScale, 1.5);
  EXPECT_EQ(t.bufferSize(10, 20), (vnp::cg::CGSize{15, 30}));
  EXPECT_EQ(t.canvasPixelWidth, 1441);
  // Back at the screen's own width, 1179 × 0.5 = 589.5 is cut to 589. The bars are carried over
  // unchanged.
  EXPECT_EQ(t.resized(1179, 2556, 1179, 2556).bufferWidth, 589);
  EXPECT_EQ(t.resized(1179, 2556, 1179, 2556).borders, t.borders);

  // With no canvas given, the screen's size serves as the canvas.
  const OverlayCoordinateTransform screenOnly(390, 844, 1, 1, 0, 0, 0, 0, OverlayCoordSpace::device);
  EXPECT_EQ(screenOnly.canvasPixelWidth, 390);
  EXPECT_EQ(screenOnly.canvasPixelHeight, 844);

  // Odd heights go up to the next even number and even ones stay.
  EXPECT_EQ(OverlayCoordinateTransform::barHeightEven(25), 26);
  EXPECT_EQ(OverlayCoordinateTransform::barHeightEven(24), 24);
  EXPECT_EQ(OverlayCoordinateTransform::defaultBarHeight, 24);
}

TEST(OverlayCoordinateTransformTests, AnyVideoScaleGivesADefinedSize) {
  // Converting a double that is out of range, infinite or not a number to an integer is undefined
  // in C++, so such sizes have to be caught before the conversion.
  for (double scale : {1e300, -1e300, std::nan(""), HUGE_VAL}) {
    const OverlayCoordinateTransform t(100, 100, 1, scale, 0, 0, 0, 0, OverlayCoordSpace::device);
    // The limit lies just under the largest signed 64-bit value, about 9.223e18.
    EXPECT_LE(std::abs(t.bufferWidth), 9'200'000'000'000'000'000) << scale;
  }
}

TEST(OverlayCoordinateTransformTests, CoordinateSpacesByTheirExactText) {
  EXPECT_EQ(vn::fromRawValue<OverlayCoordSpace>("composed"), OverlayCoordSpace::composed);
  EXPECT_EQ(vn::fromRawValue<OverlayCoordSpace>("device"), OverlayCoordSpace::device);
  EXPECT_EQ(vn::rawValue(OverlayCoordSpace::device), "device");
  // Matching is case-sensitive, and text that matches nothing gives an empty optional.
  EXPECT_FALSE(vn::fromRawValue<OverlayCoordSpace>("Device"));
  EXPECT_FALSE(vn::fromRawValue<OverlayCoordSpace>(""));
}

}  // namespace
