/*
 * Draws a screen model into a pixel buffer and checks the picture by reading it back, in place of
 * comparing it with stored images. A helper renders the panel and turns it into RGB; the tests
 * then either turn that image upright and decode the state strip, or probe single spots for a
 * colour. Two coordinate systems matter here: the strip belongs to the interface and moves with
 * the rotation, while touch markers are given in panel pixels and stay put.
 */
#include <gtest/gtest.h>

#include <vector>

#include "standin/runtime/display/ScreenRenderer.h"
#include "tests/support/ScreenReader.h"

namespace {

using namespace vnsim::runtime;
using vn::testing::Colour;
using vn::testing::DecodedImage;
using vn::testing::StateStrip;

// The panel rendered into BGRA rows padded as a surface's are, read back as RGB.
DecodedImage rendered(const ScreenModel& model, PanelRotation rotation, int width = 640, int height = 1136) {
  // Rounds the row up to a multiple of 64 bytes. A width of 640 needs 2560 bytes, already 40 * 64,
  // and stays as it is; 641 would need 2564 and get 2624.
  const std::size_t bytesPerRow = (width * 4 + 63) / 64 * 64;
  // Starts as zeros, so a pixel the renderer fails to paint keeps alpha 0 and trips the opacity
  // check below.
  std::vector<std::uint8_t> bgra(bytesPerRow * height);
  ScreenRenderer::render(model, rotation, bgra.data(), width, height, bytesPerRow);
  DecodedImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Source rows are bytesPerRow apart but the target rows are packed at width * 3, so the two
      // offsets must be worked out separately.
      const std::uint8_t* p = bgra.data() + y * bytesPerRow + 4 * x;
      EXPECT_EQ(p[3], 255) << "every pixel is opaque";
      std::uint8_t* out = image.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
    }
  }
  return image;
}

// The same model must decode to the same values in all four rotations. Nearly every field gets a
// value of its own, so that two fields swapped in the strip would show.
TEST(ScreenRendererTests, StripCarriesTheModelUnderEveryRotation) {
  ScreenModel model;
  model.frameCounter = 0xabc;
  model.deviceOrientation = 3;
  model.dark = true;
  model.reduceMotion = true;
  model.hardwareKeyboard = false;
  model.touchBegins = 258;  // keeps its low 8 bits
  model.text = "Hi!";
  model.homePresses = 1;
  model.sidePresses = 2;
  model.volumeUpPresses = 3;
  // Comes back as 1: 17 is more than the strip keeps for this counter, and 17 - 16 = 1 remains.
  model.volumeDownPresses = 17;
  model.keyEvents = 9;
  model.contentSize = 5;
  model.increaseContrast = true;
  const struct {
    PanelRotation rotation;
    const char* text;
  } rotations[] = {{PanelRotation::upright, "rot0"},
                   {PanelRotation::clockwise, "rot90"},
                   {PanelRotation::upsideDown, "rot180"},
                   {PanelRotation::counterclockwise, "rot270"}};
  for (const auto& r : rotations) {
    SCOPED_TRACE(r.text);
    // The text form matters twice: the renderer's parser must map it to the same rotation, and
    // turnedUpright uses it to undo that rotation before decoding.
    EXPECT_EQ(panelRotationFromText(r.text), r.rotation);
    std::string why;
    auto strip = StateStrip::decode(vn::testing::turnedUpright(rendered(model, r.rotation), r.text), &why);
    // Ends the test with the decoder's reason, since everything below dereferences the strip.
    ASSERT_TRUE(strip) << why;
    EXPECT_EQ(strip->frameCounter(), 0xabcu);
    EXPECT_EQ(strip->deviceOrientation(), 3u);
    EXPECT_TRUE(strip->dark());
    EXPECT_TRUE(strip->reduceMotion());
    EXPECT_FALSE(strip->hardwareKeyboard());
    EXPECT_FALSE(strip->locked());
    EXPECT_FALSE(strip->fingerDown());
    EXPECT_EQ(strip->touchBegins(), 2u);
    // The strip holds the text as a length and a hash, not as characters, so both are compared.
    EXPECT_EQ(strip->textLength(), 3u);
    EXPECT_EQ(strip->textHash(), StateStrip::hashOf("Hi!"));
    EXPECT_EQ(strip->homePresses(), 1u);
    EXPECT_EQ(strip->sidePresses(), 2u);
    EXPECT_EQ(strip->volumeUpPresses(), 3u);
    EXPECT_EQ(strip->volumeDownPresses(), 1u);
    EXPECT_EQ(strip->keyEvents(), 9u);
    EXPECT_EQ(strip->contentSize(), 5u);
    EXPECT_TRUE(strip->increaseContrast());
  }
}

TEST(ScreenRendererTests, RotationPlacesTheInterfaceTopOnTheRightPanelEdge) {
  // Cell 37 on 640 x 1136. The strip's first cell (sync 1, white) is at interface (37..74, 37..74).
  const ScreenModel model;
  const Colour white{255, 255, 255};
  // Upright: where it is drawn. Clockwise: interface (x, y) lies at panel (y, 1136 - x).
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(rendered(model, PanelRotation::upright), 55, 55), white));
  // Interface (55, 55), the middle of the first cell, lies at panel (55, 1081).
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(rendered(model, PanelRotation::clockwise), 55, 1136 - 55), white));
  EXPECT_TRUE(
      vn::testing::near(vn::testing::probe(rendered(model, PanelRotation::upsideDown), 640 - 55, 1136 - 55), white));
  // Counterclockwise puts interface (x, y) at panel (640 - y, x), so the cell's middle is at (585,
  // 55).
  EXPECT_TRUE(
      vn::testing::near(vn::testing::probe(rendered(model, PanelRotation::counterclockwise), 640 - 55, 55), white));
  // The second cell is 0: dark, yet never black.
  auto second = vn::testing::probe(rendered(model, PanelRotation::upright), 92, 55);
  // x = 92 is 55 + 37, the middle of the cell that spans 74 to 111.
  EXPECT_TRUE(vn::testing::near(second, {20, 20, 20}, 4));
  auto background = vn::testing::probe(rendered(model, PanelRotation::upright), 320, 1000);
  EXPECT_TRUE(vn::testing::near(background, {242, 242, 247}, 2));
}

// Marker positions are panel pixels and do not turn with the interface: the clockwise picture is
// probed at the very points the model was given.
TEST(ScreenRendererTests, TouchMarkersSitWhereThePanelWasTouched) {
  ScreenModel model;
  model.finger = ScreenPoint{200, 400};
  model.fingerTwo = ScreenPoint{500, 900};
  auto down = rendered(model, PanelRotation::clockwise);
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(down, 200, 400, 20), {255, 0, 0}, 10));
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(down, 500, 900, 20), {255, 0, 255}, 10));
  EXPECT_TRUE(StateStrip::decode(vn::testing::turnedUpright(down, "rot90"))->fingerDown());

  // Both fingers must go before the second picture, which expects plain background where the first
  // finger was.
  model.finger.reset();
  model.fingerTwo.reset();
  model.lastLift = ScreenPoint{150, 900};
  auto lifted = rendered(model, PanelRotation::upright);
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(lifted, 150, 900, 10), {0, 0, 255}, 10));
  // Radius c / 2 = 18.5: 25 pixels away is background again.
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(lifted, 175, 900, 2), {242, 242, 247}, 2));
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(lifted, 200, 400, 20), {242, 242, 247}, 2));
}

}  // namespace
