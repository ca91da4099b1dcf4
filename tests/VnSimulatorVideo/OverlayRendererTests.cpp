/*
 * Checks, mostly by reading single pixels back, how overlay shapes and text bars are drawn into a
 * BGRA buffer and when that buffer is redrawn. Tests build a renderer on a clock they move by
 * hand, give it shapes or bar settings, and compare pixels with expected premultiplied values.
 * Effects take their progress from that clock, so the strength of a fading circle shows at what
 * time the last drawing happened; several tests use this to prove that a call did or did not
 * redraw. Timer ticks arrive in real time even while the clock stands still, so the timer tests
 * poll for a result rather than expecting it at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "VnSimulatorVideo/Overlay/OverlayFont.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"

namespace {

using vn::testing::eventually;

namespace cv = vnp::cv;
using vn::BarContent;
using vn::BarMode;
using vn::OverlayCoordinateTransform;
using vn::OverlayCoordSpace;
using vn::OverlayEffect;
using vn::OverlayFont;
using vn::OverlayRenderer;
using vn::OverlayShape;
using Pixel = std::array<int, 4>;  // B, G, R, A as stored

Pixel pixelAt(cv::PixelBuffer& buffer, std::size_t x, std::size_t y) {
  buffer.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  // Rows are stepped by bytesPerRow, not width times 4, because a buffer may pad its rows. Nothing
  // checks x and y, so the caller must keep them inside the picture.
  const std::uint8_t* p = buffer.baseAddress() + y * buffer.bytesPerRow() + x * 4;
  Pixel value{p[0], p[1], p[2], p[3]};
  buffer.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  return value;
}

void expectNear(const Pixel& actual, const Pixel& expected, const std::string& what) {
  // A tolerance of 1 absorbs rounding: half of 255 is 127.5, which may be stored as 127 or 128.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1) << what << " component " << i;
}

constexpr Pixel kClearPixel{0, 0, 0, 0};
constexpr Pixel kRedPixel{0, 0, 255, 255};

// A renderer on a clock the test moves.
struct OverlayFixture {
  explicit OverlayFixture(OverlayCoordinateTransform t) : renderer(OverlayRenderer::make(std::move(t), clock)) {}
  OverlayFixture(std::int64_t width, std::int64_t height)
      : OverlayFixture(OverlayCoordinateTransform(width, height, 1, 1, 0, 0, 0, 0, OverlayCoordSpace::device)) {}
  // Asks the renderer for its buffer on each call, so it still reads the right one after a layout
  // replaced it. The result is dereferenced unchecked: use it only while the renderer has a
  // buffer.
  Pixel at(std::size_t x, std::size_t y) { return pixelAt(*renderer->buffer(), x, y); }
  // Redraws the shapes already held at an absolute clock time, without handing over a new command.
  void drawAt(double seconds) {
    setNow(seconds);
    renderer->renderToBuffer();
  }
  double now() const { return vn::seconds(clock->now()); }
  // Takes absolute seconds, not a step: the clock starts at 100, so 100.5 means half a second
  // after a shape rendered at the start. Rounding to whole nanoseconds keeps a value such as
  // 100.6, which a double can't hold exactly, from being cut to the nanosecond below.
  void setNow(double seconds) {
    clock->advanceTo(
        vn::Clock::Instant(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds))));
  }

  // Must stay declared before renderer: members are initialised in declaration order, and the
  // constructor passes this pointer to make.
  std::shared_ptr<vn::testing::ManualClock> clock =
      std::make_shared<vn::testing::ManualClock>(vn::Clock::Instant(std::chrono::seconds(100)));
  std::shared_ptr<OverlayRenderer> renderer;
};

OverlayShape circle(double x, double y, double radius, std::vector<double> rgba,
                    std::optional<OverlayEffect> effect = std::nullopt) {
  // Colours may be shorter than four components: {255} is opaque red and {0, 255} opaque green.
  // Red, green and blue run to 255, while alpha runs from 0 to 1.
  return OverlayShape::circle({x, y, radius, std::move(rgba), std::move(effect)});
}

OverlayShape rectangle(double x, double y, double width, double height, std::vector<double> rgba,
                       std::optional<OverlayEffect> effect = std::nullopt) {
  return OverlayShape::rectangle({x, y, width, height, std::move(rgba), std::move(effect)});
}

TEST(OverlayRendererTests, CirclesInTheirColourOverATransparentPicture) {
  OverlayFixture f(100, 100);
  f.renderer->render({circle(25, 25, 10, {255, 0, 0}), circle(75, 75, 10, {0, 0, 255, 0.5})});
  expectNear(f.at(25, 25), kRedPixel, "opaque red");
  // Alpha 0.5 gives 255 * 0.5 = 127.5, stored as 128, and premultiplying scales the blue byte by
  // the same half.
  expectNear(f.at(75, 75), {128, 0, 0, 128}, "half blue, premultiplied");
  expectNear(f.at(50, 50), kClearPixel, "between");
  // The disc ends at y 25 + 10 = 35; row 36 leaves one row for a softened edge.
  expectNear(f.at(25, 36), kClearPixel, "just outside the red disc");
}

TEST(OverlayRendererTests, ShapesScaleAndMoveWithTheTransform) {
  // Points at scale 2 under a 24-point top bar given in composed space.
  OverlayFixture f(OverlayCoordinateTransform(100, 100, 2, 1, 24, 48, 0, 0, OverlayCoordSpace::composed));
  f.renderer->render({circle(10, 34, 3, {255})});  // y 34 is 10 points below the bar
  // 34 - 24 = 10 points below the bar, times scale 2 is 20 pixels, added to the bar's 48 pixels.
  expectNear(f.at(20, 48 + 20), kRedPixel, "centre");
  // Radius 3 becomes 6 pixels, so 7 pixels above the centre is outside the disc.
  expectNear(f.at(20, 48 + 20 - 7), kClearPixel, "beyond the scaled radius");
}

TEST(OverlayRendererTests, EffectsFollowTheClock) {
  struct Case {
    const char* name;
    OverlayShape shape;
    // In seconds, while the effects below take their durations in milliseconds.
    double elapsed;
    std::size_t x;
    Pixel expected;
  };
  // Fades multiply the shape's own alpha: 0.8 a quarter of the way into a fade-in is 0.2, and 255
  // * 0.2 = 51. A duration of zero or less counts as already finished, so a fade-out shows nothing
  // and a fade-in shows the full colour. The translated circle is at x 50 after half of its 1000
  // ms; column 97 is covered only once it has arrived at 100. A rectangle ignores translate and
  // stays where it was put.
  const Case cases[] = {
      {"fadeout at start", circle(20, 20, 5, {255}, OverlayEffect::fadeout(500)), 0, 20, kRedPixel},
      {"fadeout half way", circle(20, 20, 5, {255}, OverlayEffect::fadeout(500)), 0.25, 20, {0, 0, 128, 128}},
      {"fadeout at its end", circle(20, 20, 5, {255}, OverlayEffect::fadeout(500)), 0.5, 20, kClearPixel},
      {"fadeout after", circle(20, 20, 5, {255}, OverlayEffect::fadeout(500)), 3, 20, kClearPixel},
      {"fadeout of 0", circle(20, 20, 5, {255}, OverlayEffect::fadeout(0)), 0, 20, kClearPixel},
      {"fadein of 0", circle(20, 20, 5, {255}, OverlayEffect::fadein(0)), 0, 20, kRedPixel},
      {"fadein a quarter", circle(20, 20, 5, {255, 0, 0, 0.8}, OverlayEffect::fadein(1000)), 0.25, 20, {0, 0, 51, 51}},
      {"fadeout below 0", circle(20, 20, 5, {255, 0, 0, 0.5}, OverlayEffect::fadeout(-100)), 1, 20, kClearPixel},
      {"fadein below 0", circle(20, 20, 5, {255, 0, 0, 0.5}, OverlayEffect::fadein(-100)), 1, 20, {0, 0, 128, 128}},
      {"translate half way", circle(0, 20, 5, {255}, OverlayEffect::translate({100, 20, 1000})), 0.5, 50, kRedPixel},
      {"translate, not yet at the end", circle(0, 20, 5, {255}, OverlayEffect::translate({100, 20, 1000})), 0.5, 97,
       kClearPixel},
      {"translate after", circle(0, 20, 5, {255}, OverlayEffect::translate({100, 20, 1000})), 2, 97, kRedPixel},
      {"translate leaves a rectangle", rectangle(0, 15, 10, 10, {255}, OverlayEffect::translate({80, 15, 1000})), 2, 5,
       kRedPixel},
  };
  for (const auto& c : cases) {
    // A new fixture for each case puts the clock back to 100, which render then records as the
    // start of the effect.
    OverlayFixture f(120, 40);
    f.renderer->render({c.shape});
    f.drawAt(100 + c.elapsed);
    // Row 20 passes through the circles' centres and through the rectangle, which spans rows 15 to
    // 25.
    expectNear(f.at(c.x, 20), c.expected, c.name);
  }
}

TEST(OverlayRendererTests, RectanglesAndTheirLogLines) {
  // 1179 wide screen at one pixel per point: a width of -10 ends 10 pixels before the right edge.
  OverlayFixture f(1179, 60);
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  f.renderer->setLogger(logger);
  // The negative width resolves to 1179 - 10 - 100 = 1069 pixels, so the last red column is 100 +
  // 1069 - 1 = 1168.
  f.renderer->render({rectangle(100, 10, -10, 20, {255}), circle(50.5, 40, 5, {255})});
  expectNear(f.at(100, 15), kRedPixel, "left edge");
  expectNear(f.at(1168, 15), kRedPixel, "last column");
  expectNear(f.at(1169, 15), kClearPixel, "10 pixels before the edge");
  std::vector<std::string> messages;
  for (const auto& line : logger->lines()) messages.push_back(line.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Overlay rect: input=(100.0,10.0,-10.0,20.0) -> buffer=(100.0,10.0,1069.0,20.0) "
                          "[scale=1.0, buffer=1179x60]",
                          "Overlay circle: input=(50.5,40.0) r=5.0 -> buffer=(50.5,40.0) r=5.0 [scale=1.0, "
                          "buffer=1179x60]",
                      }));
  // Composed space under a bar, scale 3: the buffer position and scaled radius are logged.
  OverlayFixture g(OverlayCoordinateTransform(100, 100, 3, 1, 24, 72, 0, 0, OverlayCoordSpace::composed));
  g.renderer->setLogger(logger);
  // x is 10 * 3 = 30, y is (24 - 24) * 3 + 72 = 72, and the buffer is 100 + 72 = 172 high. The
  // logged position is where the circle starts, not the target of its translation.
  g.renderer->render({circle(10, 24, 2, {255}, OverlayEffect::translate({20, 30, 1000}))});
  EXPECT_EQ(logger->lines().back().message,
            "Overlay circle: input=(10.0,24.0) r=2.0 -> buffer=(30.0,72.0) r=6.0 [scale=3.0, buffer=100x172]");
}

TEST(OverlayRendererTests, ANewCommandKeepsRunningAnimationsBeneathIt) {
  OverlayFixture f(100, 40);
  f.renderer->render({circle(20, 20, 8, {255}, OverlayEffect::fadeout(1000)), circle(60, 20, 8, {255})});
  f.setNow(100.5);
  // Replaces the shapes that don't animate but keeps those whose effect is still running, placed
  // before the new ones so that they lie underneath.
  f.renderer->render({circle(22, 20, 4, {0, 255})});  // drawn over the fading circle
  const auto shapes = f.renderer->shapes();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_TRUE(shapes[0].animating);
  // The kept shape retains its first start time; restarting it at 100.5 would make the fade begin
  // again with every command.
  EXPECT_EQ(shapes[0].startTime, 100);
  // Column 13 lies in the fading circle, which spans 12 to 28, but outside the new one, which
  // spans 18 to 26.
  expectNear(f.at(13, 20), {0, 0, 128, 128}, "fading circle, half way");
  expectNear(f.at(22, 20), {0, 255, 0, 255}, "the new circle on top");
  expectNear(f.at(60, 20), kClearPixel, "the persistent circle is gone");
  // The fade began at 100 and lasts one second, so at 101 it is over and the next command no
  // longer keeps it.
  f.setNow(101);
  f.renderer->render({});
  EXPECT_TRUE(f.renderer->shapes().empty());
}

TEST(OverlayRendererTests, FontTexts) {
  struct Case {
    const char* fontText;
    OverlayFont expected;
  };
  // The last word is a size only if all of it is a positive number. Otherwise it stays part of the
  // name and the size falls back to 8, so "Monaco 12pt" is a font name. Surrounding blanks are
  // dropped, and a text with nothing left gives Monaco 8.
  const Case cases[] = {
      {"Helvetica Neue 20", {"Helvetica Neue", 20}},
      {"  Menlo 12.5\t", {"Menlo", 12.5}},
      {"Monaco", {"Monaco", 8}},
      {"", {"Monaco", 8}},
      {" \t ", {"Monaco", 8}},
      {"Monaco -3", {"Monaco -3", 8}},
      {"Monaco 0", {"Monaco 0", 8}},
      {"Monaco big", {"Monaco big", 8}},
      {"Monaco 12pt", {"Monaco 12pt", 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(OverlayFont::parse(c.fontText), c.expected) << c.fontText;
}

// Whether any pixel of the rows shows light text.
bool hasText(cv::PixelBuffer& buffer, std::size_t fromRow, std::size_t toRow, std::size_t fromColumn = 0) {
  for (std::size_t y = fromRow; y < toRow; ++y) {
    for (std::size_t x = fromColumn; x < buffer.width(); ++x) {
      // Index 2 is the red byte, which is 0 both in a black bar and in a clear picture, so only
      // light glyphs pass 128.
      if (pixelAt(buffer, x, y)[2] > 128) return true;
    }
  }
  return false;
}

TEST(OverlayRendererTests, LabelsAndBars) {
  OverlayFixture f(300, 100);
  f.renderer->render({OverlayShape::label({"WWWW", 4, "Monaco 20"})});
  EXPECT_TRUE(hasText(*f.renderer->buffer(), 0, 30));
  EXPECT_FALSE(hasText(*f.renderer->buffer(), 30, 100));

  f.renderer->render({});
  f.renderer->setBarContent(BarContent::stats(), "bottom");
  // Statistics were chosen but no text has been set yet: the bar is drawn all the same, in the
  // bottom 24 rows, 76 to 99.
  expectNear(f.at(150, 90), {0, 0, 0, 255}, "an empty opaque bar");
  EXPECT_FALSE(hasText(*f.renderer->buffer(), 76, 100));
  f.renderer->setStatsText("fb:30.0/s", "bottom");
  EXPECT_TRUE(hasText(*f.renderer->buffer(), 76, 100));
  f.renderer->setBarMode(BarMode::overlay, "top");
  // An empty text still draws the bar's background, unlike hidden content. In overlay mode its
  // alpha is 0.7 * 255 = 178.5, stored as 179.
  f.renderer->setBarContent(BarContent::showing(""), "top");
  expectNear(f.at(150, 10), {0, 0, 0, 179}, "a 70% bar");
  f.renderer->setBarContent(BarContent::hidden(), "bottom");
  expectNear(f.at(150, 90), kClearPixel, "a hidden bar");
}

TEST(OverlayRendererTests, StatisticsRedrawOnlyABarThatShowsThem) {
  // A fading circle shows whether a drawing happened since the clock moved.
  OverlayFixture f(100, 60);
  f.renderer->render({circle(50, 10, 5, {255}, OverlayEffect::fadeout(1000))});
  f.renderer->setBarContent(BarContent::showing("x"), "bottom");
  f.setNow(100.5);
  // None of these three calls draws: the bar shows a fixed text, not statistics, and mode and fit
  // are only stored until the next drawing. The circle therefore keeps its strength from time 100.
  f.renderer->setStatsText("1", "bottom");
  f.renderer->setBarMode(BarMode::overlay, "bottom");
  f.renderer->setBarFit(true, "bottom");
  expectNear(f.at(50, 10), kRedPixel, "not redrawn");
  f.renderer->setBarContent(BarContent::stats(), "bottom");
  expectNear(f.at(50, 10), {0, 0, 128, 128}, "redrawn");
  f.setNow(100.75);
  f.renderer->setStatsText("2", "bottom");
  // Three quarters of the fade have passed: 255 * 0.25 is about 64.
  expectNear(f.at(50, 10), {0, 0, 64, 64}, "redrawn by statistics");
  EXPECT_EQ(f.renderer->barMode().at("bottom"), BarMode::overlay);
  EXPECT_TRUE(f.renderer->barFit().at("bottom"));
}

TEST(OverlayRendererTests, AFittedBarTextShrinksToTheWidthAndAnUnfittedOneIsCut) {
  const std::string text(30, 'W');
  for (bool fit : {true, false}) {
    OverlayFixture f(200, 60);
    f.renderer->setBarFit(fit, "top");
    f.renderer->setBarContent(BarContent::showing(text), "top");
    auto& buffer = *f.renderer->buffer();
    // Guards the next check, which for a fitted text would also pass if the bar were empty.
    EXPECT_TRUE(hasText(buffer, 0, 24)) << fit;
    // Only the last three columns, 197 to 199, are searched: a fitted text ends before them, while
    // one cut at the edge runs into them.
    EXPECT_EQ(hasText(buffer, 0, 24, 197), !fit) << "text in the last columns, fit " << fit;
  }
}

TEST(OverlayRendererTests, LayOutKeepsTheBufferForTheSameSizes) {
  OverlayFixture f(100, 60);
  auto first = f.renderer->buffer();
  f.renderer->render({circle(50, 30, 5, {255}, OverlayEffect::fadeout(1000))});
  f.setNow(100.5);
  // Equal sizes return the same buffer without drawing, although the clock has moved since the
  // last drawing.
  EXPECT_EQ(f.renderer->layOut(100, 60, 100, 60), first);
  expectNear(f.at(50, 30), kRedPixel, "not redrawn");

  // The 100 wide screen is centred in 200 pixels, an offset of (200 - 100) / 2 = 50, which moves
  // the circle's centre from 50 to 100.
  auto wider = f.renderer->layOut(100, 60, 200, 60);
  ASSERT_NE(wider, first);
  EXPECT_EQ(wider->width(), 200u);
  EXPECT_EQ(f.renderer->transform().letterboxOffset.x, 50);
  expectNear(pixelAt(*wider, 100, 30), {0, 0, 128, 128}, "drawn at once, letterboxed");

  // Drawn into a buffer of its own without the letterbox, so the circle is back at x 50 and the
  // renderer keeps its wider buffer.
  auto screen = f.renderer->snapshot(100, 60);
  EXPECT_EQ(screen->width(), 100u);
  expectNear(pixelAt(*screen, 50, 30), {0, 0, 128, 128}, "snapshot");
  EXPECT_EQ(f.renderer->buffer(), wider);

  // The platform refuses an empty picture: nothing to draw into, nothing fails.
  EXPECT_EQ(f.renderer->layOut(0, 0, 0, 0), nullptr);
  f.renderer->render({circle(1, 1, 1, {255})});
  EXPECT_EQ(f.renderer->snapshot(0, 10), nullptr);
}

TEST(OverlayRendererTests, ClearEmptiesThePictureAndStopsTheEffects) {
  OverlayFixture f(60, 60);
  f.renderer->setBarContent(BarContent::showing("bar"), "top");
  f.renderer->render({circle(30, 40, 5, {255}, OverlayEffect::fadein(1000))});
  f.renderer->startEffectTimer({});
  EXPECT_TRUE(f.renderer->effectTimerRunning());
  f.renderer->clear();
  // Checked without waiting: the timer must count as stopped by the time clear returns.
  EXPECT_FALSE(f.renderer->effectTimerRunning());
  EXPECT_FALSE(f.renderer->hasActiveEffects());
  expectNear(f.at(30, 5), kClearPixel, "the bar too");
}

TEST(OverlayRendererTests, TheEffectTimerStopsAtItsFirstTickAfterTheEnd) {
  OverlayFixture f(40, 40);
  // Atomic because a handler may run while the test thread reads the counters.
  std::atomic<int> ticks{0};
  f.renderer->startEffectTimer([&] { ++ticks; });
  EXPECT_FALSE(f.renderer->effectTimerRunning()) << "nothing animates yet";

  f.renderer->render({circle(20, 20, 5, {255}, OverlayEffect::fadeout(1000))});
  std::atomic<int> ticksAfterTheEnd{0};
  auto held = std::make_shared<int>();
  // Expires only when the handler owning the shared pointer is destroyed, which shows that the
  // timer has let go of it.
  const std::weak_ptr<int> heldByTheTimer = held;
  f.renderer->startEffectTimer([&, held = std::move(held)] {
    ++ticks;
    if (f.now() >= 101) ++ticksAfterTheEnd;
  });
  // Ignored while a timer is running; had it been accepted, ticks would jump by 1000.
  f.renderer->startEffectTimer([&] { ticks += 1000; });  // not a second timer
  ASSERT_TRUE(eventually([&] { return ticks >= 3; }, std::chrono::seconds(10)));
  EXPECT_LT(ticks.load(), 1000);
  EXPECT_TRUE(f.renderer->effectTimerRunning());
  f.setNow(100.6);
  // At 100.6 the circle has 0.4 * 255 = 102 of its alpha left, below 110, and no call here but the
  // timer's can have redrawn it.
  ASSERT_TRUE(eventually([&] { return f.at(20, 20)[3] < 110; }, std::chrono::seconds(10)))
      << "the timer redraws on the clock";

  f.setNow(101);
  ASSERT_TRUE(eventually([&] { return !f.renderer->effectTimerRunning(); }, std::chrono::seconds(10)));
  const int atStop = ticks;
  // One tick draws the end and stops (one more may have been on its way with the earlier time).
  EXPECT_GE(ticksAfterTheEnd.load(), 1);
  EXPECT_LE(ticksAfterTheEnd.load(), 2);
  expectNear(f.at(20, 20), kClearPixel, "the last tick drew the end");
  // A cancelled timer lets go of its handler, and with it the last way to tick.
  ASSERT_TRUE(eventually([&] { return heldByTheTimer.expired(); }));
  // Conclusive only after the wait above: with the handler destroyed, no late tick can raise the
  // count or touch this test's locals.
  EXPECT_EQ(ticks.load(), atStop);
}

TEST(OverlayRendererTests, ATimerOutlivingItsRendererStops) {
  auto held = std::make_shared<int>();
  const std::weak_ptr<int> heldByTheTimer = held;
  {
    OverlayFixture f(40, 40);
    f.renderer->render({circle(20, 20, 5, {255}, OverlayEffect::fadeout(1000))});
    // The handler owns only the marker, nothing of the fixture, so it may outlive it. The clock
    // never reaches the end of the fade, so the renderer's destruction is what has to stop the
    // timer.
    f.renderer->startEffectTimer([held = std::move(held)] {});
    ASSERT_FALSE(heldByTheTimer.expired());
  }
  // A tick on its way may still land; then the timer, cancelled, lets go of its handler.
  EXPECT_TRUE(eventually([&] { return heldByTheTimer.expired(); }));
}

TEST(OverlayRendererTests, AReaderUnderReadLocksNeverSeesAMixedPicture) {
  OverlayFixture f(256, 256);
  auto buffer = f.renderer->buffer();
  std::atomic<bool> done{false};
  std::thread painter([&] {
    for (int i = 0; i < 300; ++i) {
      // Each drawing covers the whole buffer in one colour, red or blue in turn, so the first and
      // last pixels differ only if a drawing is seen half done.
      const std::vector<double> color = i % 2 ? std::vector<double>{255} : std::vector<double>{0, 0, 255};
      f.renderer->render({rectangle(0, 0, 256, 256, color)});
    }
    done = true;
  });
  int mixed = 0;
  int reads = 0;
  while (!done) {
    buffer->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    const std::uint8_t* base = buffer->baseAddress();
    const std::uint8_t* last = base + (buffer->height() - 1) * buffer->bytesPerRow() + (buffer->width() - 1) * 4;
    if (std::memcmp(base, last, 4) != 0) ++mixed;
    buffer->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    ++reads;
    std::this_thread::yield();
  }
  painter.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

TEST(OverlayRendererTests, UnreasonableValuesDrawSomethingBoundedOrNothing) {
  // 1e300 is finite, but multiplying two such values overflows a double to infinity, so these
  // shapes test the arithmetic as well as the ranges. One label's text is not valid UTF-8.
  const std::vector<OverlayShape> shapes{
      circle(1e300, 1e300, 1e300, {255}),
      circle(20, 20, -1e300, {255}),
      circle(-1e300, 20, 5, {255}, OverlayEffect::translate({1e300, -1e300, 1})),
      rectangle(-1e300, -1e300, 1e300, 1e300, {255}),
      rectangle(0, 0, -1e300, -1e300, {1e300, -1e300, 1e300, 1e300}),
      OverlayShape::label({"big", 1e300, "Monaco 1e300"}),
      OverlayShape::label({"huge font", 0, "Monaco 1e300"}),
      OverlayShape::label({std::string("\xff\xfe bad \xc3", 9), 0, "Monaco 12"}),
      circle(20, 60, -3, {0, 255}),  // a negative radius is a disc all the same
  };
  OverlayFixture f(OverlayCoordinateTransform(40, 40, 1e300, 1, 0, 0, 0, 0, OverlayCoordSpace::device));
  f.renderer->render(shapes);  // every geometry out of range: nothing drawn, nothing crashes
  // Repeats the shapes at an ordinary scale, where the last one is drawable: its green centre
  // proves that the extreme shapes before it did not stop the drawing.
  OverlayFixture g(40, 100);
  g.renderer->setBarFit(true, "top");
  g.renderer->setBarContent(BarContent::showing(std::string(10000, 'W')), "top");
  g.renderer->render(shapes);
  expectNear(g.at(20, 60), {0, 255, 0, 255}, "the negative radius");
}

}  // namespace
