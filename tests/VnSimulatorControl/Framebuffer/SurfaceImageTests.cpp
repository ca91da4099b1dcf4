// Surface image rendering on an in-process surface of four coloured quadrants: turning by the
// display's rotation, crop and scale, the held surface's life, the image source's attachment, and
// renders that a write of the device overlaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "VnControlCore/Screenshots/ScreenshotRenderError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Framebuffer/SimulatorImage.h"
#include "VnSimulatorControl/Framebuffer/SurfaceImageGenerator.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace vn {
namespace {

using testing::FakeFramebufferSurface;
using testing::RecordingLogger;
using vnp::cg::CGRectMake;

// Twice as wide as high, so that a quarter turn shows in the size (40 x 20 becomes 20 x 40), and
// even both ways, so that the quadrants are equal blocks of 20 x 10 pixels.
constexpr std::uint32_t kSurfaceWidth = 40;
constexpr std::uint32_t kSurfaceHeight = 20;

// A pixel outside the tolerance of the five named colours counts as other, so a blended or
// transparent one fails a comparison instead of passing for its nearest colour.
enum class Colour { red, green, blue, white, yellow, other };

// BGRA of each quadrant: red top left, green top right, blue bottom left, white bottom right.
void paint(vnp::iosurface::Surface& surface, bool yellowTopLeft = false) {
  for (std::uint32_t y = 0; y < kSurfaceHeight; ++y) {
    for (std::uint32_t x = 0; x < kSurfaceWidth; ++x) {
      // Rows are stepped by bytesPerRow and not by width * 4, since a surface may pad the end of
      // its rows.
      std::uint8_t* p = surface.writableBaseAddress() + y * surface.bytesPerRow() + x * 4;
      const bool right = x >= kSurfaceWidth / 2;
      const bool bottom = y >= kSurfaceHeight / 2;
      std::array<std::uint8_t, 4> bgra =
          !bottom
              ? (right ? std::array<std::uint8_t, 4>{0, 255, 0, 255} : std::array<std::uint8_t, 4>{0, 0, 255, 255})
              : (right ? std::array<std::uint8_t, 4>{255, 255, 255, 255} : std::array<std::uint8_t, 4>{255, 0, 0, 255});
      // Only the red quadrant changes, so the pixel at (0, 0) alone tells a render made after the
      // repaint from one made before it.
      if (yellowTopLeft && !right && !bottom) bgra = {0, 255, 255, 255};
      std::memcpy(p, bgra.data(), 4);
    }
  }
}

// Painted without a lock, as nothing else holds the surface yet. Tests pass ids of their own where
// they want a surface distinct from the default one.
IOSurfaceRef quadrants(vnp::iosurface::SurfaceID id = 7) {
  std::string error;
  auto surface = vnp::iosurface::Surface::create(id, kSurfaceWidth, kSurfaceHeight, &error);
  paint(*surface);
  return surface;
}

// Expects the rendered image in BGRA too, with row 0 at the top. The caller keeps x and y inside
// the image; neither is checked here.
Colour colourAt(const vnp::cg::ImageRef& image, std::size_t x, std::size_t y) {
  const std::uint8_t* p = image->row(y) + x * 4;
  // Within the rounding of the Lanczos filter's fixed-point weights.
  const auto is = [&](int b, int g, int r) {
    // The bytes are promoted to int before subtracting, so a difference may go below zero. Alpha
    // gets the same margin of 4 below 255. For example B 3, G 2, R 252, A 255 still reads as red,
    // since it is off by 3, 2 and 3.
    return std::abs(p[0] - b) <= 4 && std::abs(p[1] - g) <= 4 && std::abs(p[2] - r) <= 4 && p[3] >= 251;
  };
  if (is(0, 0, 255)) return Colour::red;
  if (is(0, 255, 0)) return Colour::green;
  if (is(255, 0, 0)) return Colour::blue;
  if (is(255, 255, 255)) return Colour::white;
  if (is(0, 255, 255)) return Colour::yellow;
  return Colour::other;
}

// The default bounds equal the surface's size, which the generator demands of a display; only the
// test of differing bounds passes others.
SimulatorDisplay displayOver(SimulatorDisplayRotation rotation,
                             CGRect bounds = CGRectMake(0, 0, kSurfaceWidth, kSurfaceHeight)) {
  SimulatorDisplay display = testing::testDisplay("A", SimulatorDisplayActivity::active, true, rotation);
  display.bounds = bounds;
  return display;
}

// Without arguments this asks for the whole image at its native scale, so a test names just the
// setting it is about.
ScreenshotConfiguration configuration(std::optional<CGRect> crop = std::nullopt,
                                      ScreenshotScale scale = ScreenshotScale::native()) {
  ScreenshotConfiguration configuration;
  configuration.cropRect = crop;
  configuration.scale = scale;
  return configuration;
}

// The shared colour space is kept once made, so its failure is seen in a fresh process: the
// thread-safe death-test style runs this body in a new run of the program. A failed creation is
// not kept: once the seam is lifted the next request renders.
TEST(SurfaceImageTests, AFailedColourSpaceFailsEachRequestUntilOneCanBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process, whose failed expectations would not reach this one, so its
  // outcome leaves as an exit code: 1 for an image without a surface, 2 for a render despite the
  // failure, 3 for another kind of render error, 4 for no image once the seam is lifted.
  EXPECT_EXIT(
      {
        SurfaceImageGenerator generator("test", nullptr);
        vnp::cg::testing::setSRGBCreationFails(true);
        if (generator.image(configuration(), std::nullopt, std::nullopt)) std::exit(1);  // no surface: no failure
        generator.updateSurface(quadrants());
        for (int request = 0; request < 2; ++request) {
          // Asked twice, so that the second request shows the failure reported again and not
          // turned into an empty result.
          try {
            (void)generator.image(configuration(), std::nullopt, std::nullopt);
            std::exit(2);
          } catch (const ScreenshotRenderError& error) {
            if (!std::holds_alternative<ScreenshotRenderError::ColorSpaceCreationFailed>(error.value())) std::exit(3);
          }
        }
        vnp::cg::testing::setSRGBCreationFails(false);
        std::exit(generator.image(configuration(), std::nullopt, std::nullopt) ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SurfaceImageTests, TheDisplaysRotationTurnsTheImageUpright) {
  struct Case {
    SimulatorDisplayRotation rotation;
    CGSize sourceSize;
    Colour topLeft;
  };
  // The expected corner follows from turning red, green / blue, white. A clockwise quarter turn
  // brings the bottom left corner to the top left, hence blue; a counterclockwise one brings the
  // top right there, hence green. Quarter turns also swap width and height.
  const std::vector<Case> cases = {
      {SimulatorDisplayRotation::upright, {40, 20}, Colour::red},
      {SimulatorDisplayRotation::clockwise, {20, 40}, Colour::blue},
      {SimulatorDisplayRotation::upsideDown, {40, 20}, Colour::white},
      {SimulatorDisplayRotation::counterclockwise, {20, 40}, Colour::green},
  };
  // One generator with one surface serves the four cases, so the turn has to come from the display
  // given with the request and not from anything kept from an earlier one.
  SurfaceImageGenerator generator("test", nullptr);
  generator.updateSurface(quadrants());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.rotation)));
    auto whole = generator.image(configuration(), std::nullopt, displayOver(c.rotation));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sourceSize, c.sourceSize);
    EXPECT_EQ(whole->image->width(), static_cast<std::size_t>(c.sourceSize.width));
    EXPECT_EQ(colourAt(whole->image, 0, 0), c.topLeft);
    // The crop is taken from the top left of the turned image.
    auto cropped = generator.image(configuration(CGRectMake(0, 0, 10, 5)), std::nullopt, displayOver(c.rotation));
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->image->width(), 10u);
    EXPECT_EQ(cropped->image->height(), 5u);
    EXPECT_EQ(colourAt(cropped->image, 0, 0), c.topLeft);
    // The far corner of the 10 x 5 crop. The smallest quadrant here is 10 x 20, in the images
    // turned by a quarter, so the crop just fits in the top left one and both its corners show the
    // same colour.
    EXPECT_EQ(colourAt(cropped->image, 9, 4), c.topLeft);
  }
}

TEST(SurfaceImageTests, ScalingOnlyWhenTheSizeChanges) {
  SurfaceImageGenerator generator("test", nullptr);
  generator.updateSurface(quadrants());
  // A baseline: the checks below look at the difference, so filters made earlier do not disturb
  // them.
  const auto filters = vnp::ci::testing::filtersMade();
  // Columns 20 to 39 and rows 0 to 9 are exactly the green quadrant. A crop at native scale
  // changes no pixel, so it must not make a filter.
  auto plain = generator.image(configuration(CGRectMake(20, 0, 20, 10)), std::nullopt, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(colourAt(plain->image, 0, 0), Colour::green);
  EXPECT_EQ(vnp::ci::testing::filtersMade(), filters);

  auto halved = generator.image(configuration(std::nullopt, ScreenshotScale::factor(0.5)), std::nullopt, std::nullopt);
  ASSERT_TRUE(halved);
  EXPECT_EQ(vnp::ci::testing::filtersMade(), filters + 1);
  EXPECT_EQ(halved->image->width(), 20u);
  EXPECT_EQ(halved->image->height(), 10u);
  // The source size stays that of the unscaled image, although the image itself is now 20 x 10.
  EXPECT_EQ(halved->sourceSize, (CGSize{40, 20}));
  // In the halved image the quadrants meet at x = 10 and y = 5. The points (2, 2) and (17, 7) lie
  // away from these seams, where the filter mixes neighbouring colours.
  EXPECT_EQ(colourAt(halved->image, 2, 2), Colour::red);
  EXPECT_EQ(colourAt(halved->image, 17, 7), Colour::white);

  auto image = vnp::ci::Image::withIOSurface(quadrants(), vnp::cg::ColorSpaceCreateDeviceRGB());
  // A width of zero or NaN in the last argument gives no image, and does not throw.
  EXPECT_FALSE(SurfaceImageGenerator::scaled(image, {40, 20}, {0, 10}));
  EXPECT_FALSE(SurfaceImageGenerator::scaled(image, {40, 20}, {std::nan(""), 10}));
}

TEST(SurfaceImageTests, BoundsThatDifferFromTheSurfaceMeanTheDisplayChanged) {
  SurfaceImageGenerator generator("test", nullptr);
  generator.updateSurface(quadrants());
  // Each case departs from the surface in one field: the origin, the width, a height that rounding
  // would turn back into 20, and a NaN, which compares unequal even to itself.
  for (auto bounds : {CGRectMake(1, 0, 40, 20), CGRectMake(0, 0, 41, 20), CGRectMake(0, 0, 40, 19.5),
                      CGRectMake(0, std::nan(""), 40, 20)}) {
    auto error = testing::thrown<SimulatorDisplayError>([&] {
      generator.image(configuration(), std::nullopt, displayOver(SimulatorDisplayRotation::upright, bounds));
    });
    EXPECT_TRUE(std::holds_alternative<SimulatorDisplayError::Changed>(error.value()));
  }
  // The refused requests neither let go of the held surface nor leave a further use on it.
  EXPECT_EQ(generator.surface()->useCount(), 1);
}

TEST(SurfaceImageTests, TheHeldSurfaceAndItsUseCount) {
  auto logger = std::make_shared<RecordingLogger>("X");
  // The test keeps its own reference, so the use count can still be read after the generator is
  // gone. Holding that reference does not itself count as a use.
  auto surface = quadrants(9);
  {
    SurfaceImageGenerator generator("simulator_image", logger);
    generator.updateSurface(surface);
    EXPECT_EQ(surface->useCount(), 1);
    // Given the same surface again, the generator still removes the old one and takes the new one,
    // as the log's order shows, and the count ends at 1, not 2.
    generator.updateSurface(surface);
    EXPECT_EQ(surface->useCount(), 1);
    const std::string described = surface->description();
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{
                                      "Received IOSurface from Framebuffer Service " + described,
                                      "Removing old surface " + described,
                                      "Received IOSurface from Framebuffer Service " + described,
                                  }));
    // The logger's name is joined from "X" and the name given to the generator, and is asked for
    // once, not once per update.
    EXPECT_EQ(logger->namesAskedFor(), (std::vector<std::string>{"X_simulator_image"}));
    // A null surface releases the held one and leaves the generator without an image, yet ready to
    // take a surface again.
    generator.updateSurface(nullptr);
    EXPECT_EQ(surface->useCount(), 0);
    EXPECT_FALSE(generator.image());
    generator.updateSurface(surface);
    EXPECT_TRUE(generator.image());
  }
  EXPECT_EQ(surface->useCount(), 0) << "the generator's end releases it";
}

// A render that a write overlaps is done again; one that is always overlapped gives none.
TEST(SurfaceImageTests, RendersOverlappedByAWriteAreDoneAgain) {
  auto surface = quadrants();
  SurfaceImageGenerator generator("test", nullptr);
  generator.updateSurface(surface);
  int reads = 0;
  // The number of reads still to be overlapped. With 1, the first read repaints the surface and
  // the second finds 0 and leaves it alone, which gives two reads and a yellow corner.
  int writesDuringReads = 1;
  vnp::ci::testing::setSurfaceReadHook([&](vnp::iosurface::Surface& read) {
    ++reads;
    if (writesDuringReads-- <= 0) return;
    std::uint32_t seed = 0;
    // Options of 0 lock for writing. In IOSurface such a lock moves the surface's seed, which a
    // read-only lock does not, so this is seen as a write.
    read.lock(0, &seed);
    paint(read, true);
    read.unlock(0, &seed);
  });
  auto image = generator.image(configuration(), std::nullopt, std::nullopt);
  ASSERT_TRUE(image);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(colourAt(image->image, 0, 0), Colour::yellow);

  reads = 0;
  // More than the reads expected here, so no attempt gets through undisturbed. The generator must
  // stop after kRenderAttempts and return nothing, not loop on.
  writesDuringReads = 100;
  EXPECT_FALSE(generator.image(configuration(), std::nullopt, std::nullopt));
  EXPECT_EQ(reads, SurfaceImageGenerator::kRenderAttempts);
  // The hook refers to this test's local variables, so it must be gone before they are.
  vnp::ci::testing::setSurfaceReadHook(nullptr);
}

// Polls the image source until the predicate holds for what it renders.
template <class Holds>
bool eventuallyHolds(const std::shared_ptr<SimulatorImage>& image, Holds holds) {
  return testing::eventually([&] { return holds(testing::runTask(image->image())); });
}

TEST(SurfaceImageTests, TheImageSourceFollowsTheSurface) {
  auto logger = std::make_shared<RecordingLogger>("X");
  auto fake = std::make_shared<FakeFramebufferSurface>();
  auto surface = quadrants(11);
  {
    auto image = SimulatorImage::make(Framebuffer::make(fake, std::nullopt, logger), logger);
    // The first request is what attaches the generator. With no surface there yet it returns an
    // empty image and does not wait for one.
    EXPECT_FALSE(testing::runTask(image->image()));
    EXPECT_EQ(
        logger->messages(),
        (std::vector<std::string>{"Image Generator VnSimulatorControl.SurfaceImageGenerator not attached, attaching",
                                  "Surface for ImageGenerator not immediately available"}));
    fake->surfaceChanged(surface);
    EXPECT_TRUE(eventuallyHolds(image, [](const vnp::cg::ImageRef& rendered) { return rendered != nullptr; }));
    EXPECT_EQ(surface->useCount(), 1);
    fake->surfaceChanged(nullptr);
    EXPECT_TRUE(eventuallyHolds(image, [](const vnp::cg::ImageRef& rendered) { return rendered == nullptr; }));
    fake->surfaceChanged(surface);
    EXPECT_TRUE(eventuallyHolds(image, [](const vnp::cg::ImageRef& rendered) { return rendered != nullptr; }));
    // The many polled requests share the one registration made by the first; a change of surface
    // does not attach anew.
    EXPECT_EQ(fake->registrations(), 1u);
  }
  // Its end cancels the attachment and releases the surface.
  EXPECT_EQ(fake->registrations(), 0u);
  // The registration is gone as soon as the scope ends, but the surface may be released a little
  // later, hence the polling.
  EXPECT_TRUE(testing::eventually([&] { return surface->useCount() == 0; }));
}

TEST(SurfaceImageTests, AFailedAttachIsTriedAgain) {
  auto logger = std::make_shared<RecordingLogger>("X");
  auto fake = std::make_shared<FakeFramebufferSurface>();
  fake->current = quadrants(12);
  // Makes the attachment fail; the error must reach whoever asked for the image.
  fake->refuse = "refused";
  auto image = SimulatorImage::make(Framebuffer::make(fake, std::nullopt, logger), logger);
  EXPECT_THROW(testing::runTask(image->image()), std::exception);
  fake->refuse.reset();
  EXPECT_TRUE(testing::runTask(image->image()));
  const auto messages = logger->messages();
  // The line is logged at the start of an attempt, so the refused one and the successful one make
  // two. The surface is reported as available only by the attempt that succeeded.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Image Generator VnSimulatorControl.SurfaceImageGenerator not attached, attaching"),
            2);
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(),
                 "Surface " + fake->current->description() +
                     " immediately available, adding to Image Generator VnSimulatorControl.SurfaceImageGenerator"),
      1);
}

TEST(SurfaceImageTests, AfterTheEventsEndTheLastSurfaceIsRendered) {
  auto fake = std::make_shared<FakeFramebufferSurface>();
  fake->current = quadrants(13);
  // The framebuffer is bound to generation 5, so the configuration of generation 6 below no longer
  // matches it.
  auto image = SimulatorImage::make(Framebuffer::make(fake, 5, nullptr), nullptr);
  EXPECT_TRUE(testing::runTask(image->image()));
  // A configuration of another generation ends the bound framebuffer's events.
  SimulatorDisplayConfiguration other;
  other.generation = 6;
  other.displays = {testing::testDisplay("A")};
  fake->configuration(other);
  // The end of the events may take effect some time after the call, so requests go on for about
  // 100 ms (20 times 5 ms) to cover the time before and after it.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(testing::runTask(image->image()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace
}  // namespace vn
