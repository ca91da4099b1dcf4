/*
 * Checks the overlay compositor pixel by pixel on small frames of known colour. Each test
 * configures a compositor with a screen size, a rotation and a canvas, may give it an overlay, and
 * composites a frame; the result is either the same buffer or a new one that has been turned,
 * fitted, inset or blended. Configuring must come first, since until then frames pass through
 * unchanged. The last test takes the separate screenshot path and decodes the PNG again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "VnSimulatorVideo/Overlay/OverlayCompositor.h"
#include "vnp/imageio/ImageIO.h"

namespace {

namespace cv = vnp::cv;
using vn::OverlayCompositor;
using vn::SimulatorDisplayRotation;

// Fills the pixels as one continuous run, which suits only buffers whose rows have no padding. The
// helpers pixel and paint step by bytesPerRow instead.
std::shared_ptr<cv::PixelBuffer> solid(std::size_t width, std::size_t height, std::array<std::uint8_t, 4> bgra) {
  std::shared_ptr<cv::PixelBuffer> buffer;
  cv::PixelBuffer::create(width, height, cv::kPixelFormatType_32BGRA, nullptr, &buffer);
  buffer->lockBaseAddress(0);
  for (std::size_t i = 0; i < width * height; ++i) std::memcpy(buffer->baseAddress() + i * 4, bgra.data(), 4);
  buffer->unlockBaseAddress(0);
  return buffer;
}

// The four bytes are copied out while the buffer is locked, so the result stays usable after the
// unlock.
std::array<std::uint8_t, 4> pixel(cv::PixelBuffer& buffer, std::size_t x, std::size_t y) {
  buffer.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  std::array<std::uint8_t, 4> value{};
  std::memcpy(value.data(), buffer.baseAddress() + y * buffer.bytesPerRow() + x * 4, 4);
  buffer.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  return value;
}

void paint(cv::PixelBuffer& buffer, std::size_t x, std::size_t y, std::array<std::uint8_t, 4> bgra) {
  buffer.lockBaseAddress(0);
  std::memcpy(buffer.baseAddress() + y * buffer.bytesPerRow() + x * 4, bgra.data(), 4);
  buffer.unlockBaseAddress(0);
}

constexpr std::array<std::uint8_t, 4> kGrey{128, 128, 128, 255};
// Bytes are in blue, green, red, alpha order, so red is the third.
constexpr std::array<std::uint8_t, 4> kRed{0, 0, 255, 255};
// Inset bands are expected to be fully transparent, letterbox bars opaque black; the two differ
// only in alpha.
constexpr std::array<std::uint8_t, 4> kClear{0, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> kBlack{0, 0, 0, 255};

vn::VideoFrameSource canvas(std::int64_t width, std::int64_t height) {
  return {width, height, cv::kPixelFormatType_32BGRA};
}

TEST(OverlayCompositorTests, NothingToDoHandsTheFrameThrough) {
  OverlayCompositor compositor({});
  auto frame = solid(64, 48, kGrey);
  compositor.overlayBuffer = solid(64, 48, kRed);
  EXPECT_EQ(compositor.composite(frame), frame);  // not configured yet
  compositor.overlayBuffer.reset();
  // Upright, the same size and no overlay leave no work, so the very same buffer must come back
  // instead of a copy.
  compositor.configure(64, 48, SimulatorDisplayRotation::upright, canvas(64, 48), std::nullopt);
  EXPECT_EQ(compositor.composite(frame), frame);
}

TEST(OverlayCompositorTests, AQuarterTurnPutsTheCornersWhereTheTurnTakesThem) {
  OverlayCompositor phone({});
  // The canvas has the turned screen's exact shape, so no bars are needed. The odd height of 1179
  // is then rounded up to 1180.
  phone.configure(1179, 2556, SimulatorDisplayRotation::clockwise, canvas(2556, 1179), std::nullopt);
  EXPECT_FALSE(phone.letterboxes());
  EXPECT_EQ(phone.outputWidth(), 2556);
  EXPECT_EQ(phone.outputHeight(), 1180);

  OverlayCompositor compositor({});
  compositor.configure(6, 10, SimulatorDisplayRotation::clockwise, canvas(10, 6), std::nullopt);
  auto frame = solid(6, 10, kGrey);
  paint(*frame, 0, 0, kRed);
  auto turned = compositor.composite(frame);
  ASSERT_NE(turned, frame);
  EXPECT_EQ(turned->width(), 10u);
  // A clockwise turn takes the top-left pixel to the top right: in the 10-wide result that is
  // column 10 − 1 − 0 = 9, row 0.
  EXPECT_EQ(pixel(*turned, 9, 0), kRed);
  EXPECT_EQ(pixel(*turned, 0, 0), kGrey);
}

TEST(OverlayCompositorTests, QuarterTurnsMoveEveryPixel) {
  // A small frame whose sides cross a cache tile and leave rows and columns outside whole blocks of
  // four, and a phone screen, which crosses many tiles.
  for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{70, 130}, {1180, 2556}}) {
    // Each pixel holds its own coordinates.
    auto frame = solid(width, height, kGrey);
    frame->lockBaseAddress(0);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        // The x coordinate fills the first two bytes, low byte first, and y the last two: x = 1100
        // is stored as 76, 4. Alpha therefore varies as well, and a turn that forced it to 255
        // would be noticed.
        const std::array<std::uint8_t, 4> marked{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                                                 static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8)};
        std::memcpy(frame->baseAddress() + y * frame->bytesPerRow() + x * 4, marked.data(), 4);
      }
    }
    frame->unlockBaseAddress(0);
    for (const auto rotation : {SimulatorDisplayRotation::clockwise, SimulatorDisplayRotation::counterclockwise}) {
      const bool clockwise = rotation == SimulatorDisplayRotation::clockwise;
      SCOPED_TRACE(::testing::Message() << width << " x " << height
                                        << (clockwise ? " clockwise" : " counterclockwise"));
      OverlayCompositor compositor({});
      // The canvas has the two sides swapped, so the turned frame fills it and no scaling blurs
      // the coordinates.
      compositor.configure(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), rotation,
                           canvas(static_cast<std::int64_t>(height), static_cast<std::int64_t>(width)), std::nullopt);
      auto turned = compositor.composite(frame);
      ASSERT_EQ(turned->width(), height);
      ASSERT_EQ(turned->height(), width);
      turned->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
      // Counted and checked once, because the phone-sized frame has over three million pixels and
      // a faulty turn would otherwise report nearly all of them.
      std::size_t misplaced = 0;
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          // Where source pixel (x, y) has to land. In the 70 × 130 frame (0, 0) goes to (129, 0)
          // clockwise and to (0, 69) counterclockwise.
          const std::size_t toX = clockwise ? height - 1 - y : y;
          const std::size_t toY = clockwise ? x : width - 1 - x;
          const std::uint8_t* value = turned->baseAddress() + toY * turned->bytesPerRow() + toX * 4;
          if (static_cast<std::size_t>(value[0] | value[1] << 8) != x ||
              static_cast<std::size_t>(value[2] | value[3] << 8) != y) {
            ++misplaced;
          }
        }
      }
      turned->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
      EXPECT_EQ(misplaced, 0u);
    }
  }
}

TEST(OverlayCompositorTests, LetterboxesIntoACanvasOfAnotherAspect) {
  OverlayCompositor compositor({});
  compositor.configure(1170, 2532, SimulatorDisplayRotation::upright, canvas(1080, 1920), std::nullopt);
  ASSERT_TRUE(compositor.letterboxes());
  auto boxed = compositor.composite(solid(1170, 2532, kGrey));
  ASSERT_EQ(boxed->width(), 1080u);
  // min(1920 ÷ 2532, 1080 ÷ 1170) scales to 887 × 1920, centred: bars of 96 or 97 columns.
  EXPECT_EQ(pixel(*boxed, 0, 960), kBlack);
  EXPECT_EQ(pixel(*boxed, 1079, 960), kBlack);
  // libyuv's 8-bit resampling may lose up to 2 of 255 on a flat area.
  for (std::size_t x : {100u, 540u}) {
    const auto scaled = pixel(*boxed, x, 960);
    for (int channel = 0; channel < 4; ++channel) EXPECT_NEAR(scaled[channel], kGrey[channel], 2);
  }
  // Column 90 is still bar while column 100 above is already picture, so the left edge must lie
  // between them.
  EXPECT_EQ(pixel(*boxed, 90, 960), kBlack);
}

TEST(OverlayCompositorTests, InsetsPlaceTheFrameBetweenTransparentBands) {
  OverlayCompositor compositor({10, 20, 0, 0});
  compositor.configure(64, 48, SimulatorDisplayRotation::upright, canvas(64, 48), std::nullopt);
  // 10 rows above, 48 of picture and 20 below make 78. The picture takes rows 10 to 57, and the
  // checks below look at both sides of each edge.
  EXPECT_EQ(compositor.outputHeight(), 78);
  auto placed = compositor.composite(solid(64, 48, kGrey));
  EXPECT_EQ(pixel(*placed, 5, 9), kClear);
  EXPECT_EQ(pixel(*placed, 5, 10), kGrey);
  EXPECT_EQ(pixel(*placed, 5, 57), kGrey);
  EXPECT_EQ(pixel(*placed, 5, 58), kClear);
}

TEST(OverlayCompositorTests, BlendsThePremultipliedOverlaySourceOver) {
  OverlayCompositor compositor({});
  compositor.configure(8, 8, SimulatorDisplayRotation::upright, canvas(8, 8), std::nullopt);
  // Premultiplied means that the red value of 128 already includes the alpha of 128. With 4 rows
  // against the frame's 8, the overlay sits at the bottom and covers rows 4 to 7.
  compositor.overlayBuffer = solid(8, 4, {0, 0, 128, 128});  // half-opaque red, shorter than the frame
  auto blended = compositor.composite(solid(8, 8, {50, 100, 200, 255}));
  // The image keeps 255 − 128 = 127 parts of 255, and the added 127 rounds the division. Red
  // becomes 128 + (200 × 127 + 127) ÷ 255 = 228. The checks allow a difference of 1 for other ways
  // of rounding.
  const auto expected = [](int overlay, int image) { return overlay + (image * 127 + 127) / 255; };
  const auto bottom = pixel(*blended, 3, 7);
  EXPECT_NEAR(bottom[0], expected(0, 50), 1);
  EXPECT_NEAR(bottom[1], expected(0, 100), 1);
  EXPECT_NEAR(bottom[2], expected(128, 200), 1);
  EXPECT_EQ(bottom[3], 255);
  // Above the overlay the frame is untouched.
  EXPECT_EQ(pixel(*blended, 3, 0), (std::array<std::uint8_t, 4>{50, 100, 200, 255}));
}

TEST(OverlayCompositorTests, SizesBeyondABufferMakeNoPool) {
  // The value is 2^64 − 2. Two such insets plus 48 rows would wrap round to 44 in unsigned
  // arithmetic, so a plain sum would pass for a small buffer.
  const auto huge = std::numeric_limits<std::uint64_t>::max() - 1;
  OverlayCompositor compositor({huge, huge, 0, 0});
  compositor.configure(64, 48, SimulatorDisplayRotation::upright, canvas(64, 48), std::nullopt);
  EXPECT_FALSE(compositor.hasPool());
  auto frame = solid(64, 48, kGrey);
  // With no pool to draw an output buffer from, the frame is handed back as it came.
  EXPECT_EQ(compositor.composite(frame), frame);
  OverlayCompositor scaled({});
  scaled.configure(1179, 2556, SimulatorDisplayRotation::upright, canvas(1179, 2556), 0.5);
  // 1179 × 0.5 = 589.5 ends up as the even width 590.
  EXPECT_EQ(scaled.outputWidth(), 590);
}

// A letterboxed stream's screenshot is the screen alone: its size, no bars, and the overlay drawn
// for the screen rather than the canvas's.
TEST(OverlayCompositorTests, ALetterboxedScreenshotIsTheScreenAloneWithItsOwnOverlay) {
  OverlayCompositor compositor({});
  compositor.configure(60, 120, SimulatorDisplayRotation::upright, canvas(100, 100), std::nullopt);
  ASSERT_TRUE(compositor.letterboxes());
  // Solid red, so any use of the canvas overlay in the screenshot would show up in the grey pixels
  // checked below.
  compositor.overlayBuffer = solid(100, 100, kRed);
  // Only 4 rows high, so it covers rows 116 to 119 of the 120-row screen and leaves the rest grey.
  auto screenOverlay = solid(60, 4, {0, 0, 128, 128});
  const std::vector<std::uint8_t> png = compositor.screenshotPNG(*solid(60, 120, kGrey), screenOverlay.get());
  auto image = vnp::imageio::ImageSource::createWithData(png)->createImageAtIndex(0);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 60u);
  ASSERT_EQ(image->height(), 120u);
  auto at = [&](std::size_t x, std::size_t y) {
    std::array<std::uint8_t, 4> value{};
    std::memcpy(value.data(), image->row(y) + x * 4, 4);
    return value;
  };
  EXPECT_EQ(at(0, 0), kGrey);
  EXPECT_EQ(at(59, 60), kGrey);
  const auto blended = at(0, 119);
  // Blending leaves (128 × 127 + 127) ÷ 255 = 64 of the grey, so red is 128 + 64 = 192 and blue is
  // 64.
  EXPECT_NEAR(blended[2], 128 + (128 * 127 + 127) / 255, 1);
  EXPECT_NEAR(blended[0], (128 * 127 + 127) / 255, 1);
}

}  // namespace
