// Screenshot commands over fakes of the display commands, the display surfaces and the main
// screen's framebuffer: which display each selection captures in each situation, the re-checks,
// cancellation, and the one main-screen image source.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Configuration/ScreenshotGeometryError.h"
#include "VnSimulatorControl/Commands/SimulatorScreenshotCommands.h"
#include "VnSimulatorControl/Commands/SimulatorScreenshotError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/imageio/ImageIO.h"

namespace vn {
namespace {

using testing::FakeDisplayCommands;
using testing::FakeFramebufferSurface;
using testing::RecordingLogger;
using vnp::cg::CGRectMake;

constexpr std::uint32_t kWidth = 32;
constexpr std::uint32_t kHeight = 16;
// The two surfaces have the same size and differ only in blue, so this byte is enough to tell from
// a decoded image which one was captured. Keep the values distinct.
constexpr std::uint8_t kDisplayBlue = 200;
constexpr std::uint8_t kMainBlue = 60;

// Makes a surface filled with one opaque colour. Pixels are stored as blue, green, red, alpha,
// which puts the distinguishing value in the first byte of each pixel.
IOSurfaceRef solid(vnp::iosurface::SurfaceID id, std::uint8_t blue) {
  std::string error;
  auto surface = vnp::iosurface::Surface::create(id, kWidth, kHeight, &error);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t bgra[4] = {blue, 10, 20, 255};
      // Rows are stepped by bytesPerRow, as a surface may pad them beyond the 32 * 4 = 128 bytes
      // of pixels.
      std::memcpy(surface->writableBaseAddress() + y * surface->bytesPerRow() + x * 4, bgra, 4);
    }
  }
  return surface;
}

SimulatorDisplay display(std::string id, SimulatorDisplayActivity activity = SimulatorDisplayActivity::active) {
  SimulatorDisplay display = testing::testDisplay(std::move(id), activity);
  // The bounds match the surface's pixel size, so a crop that fits the one also fits the other.
  display.bounds = vnp::cg::CGRectMake(0, 0, kWidth, kHeight);
  return display;
}

// Hands out surfaces by display identifier. An unknown identifier fails with
// ScreensNotReported{5}, a number used for nothing else here, so an error text shows that the
// lookup was the step that failed.
class FakeScreens final : public FramebufferScreens {
 public:
  std::shared_ptr<FramebufferSurface> mainScreen() override { return nullptr; }
  Task<std::shared_ptr<FramebufferSurface>> screen(std::string uniqueID) override { return find(this, uniqueID); }

  std::map<std::string, std::shared_ptr<FakeFramebufferSurface>> surfaces;
  std::atomic<int> lookups{0};

 private:
  // As a coroutine this delivers its throw through the task. It holds a raw pointer to the fake,
  // which must therefore outlive the task, while the identifier is taken by value and lives in the
  // coroutine frame.
  static Task<std::shared_ptr<FramebufferSurface>> find(FakeScreens* self, std::string uniqueID) {
    ++self->lookups;
    auto it = self->surfaces.find(uniqueID);
    if (it == self->surfaces.end()) throw SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{5});
    co_return it->second;
  }
};

// Everything one capture depends on, starting out as the case where all works: a single active
// display "A" with its own surface, a main screen with another, and a scale of 2. A test changes
// the fields it cares about and then captures. Its counters and logger show afterwards which route
// was taken.
struct Situation {
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>("sim");
  std::shared_ptr<FakeDisplayCommands> displays = FakeDisplayCommands::make({testing::reportOf({display("A")})});
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  std::shared_ptr<FakeFramebufferSurface> displaySurface = std::make_shared<FakeFramebufferSurface>();
  std::shared_ptr<FakeFramebufferSurface> mainSurface = std::make_shared<FakeFramebufferSurface>();
  std::optional<TargetScreenInfo> screenInfo = TargetScreenInfo{kWidth, kHeight, 2};
  // Shared, like the failure below, because the connecting closure keeps its own copies; a test
  // can still set the failure or read the count through the Situation.
  std::shared_ptr<std::atomic<int>> mainConnections = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::exception_ptr> mainFailure = std::make_shared<std::exception_ptr>();
  bool gone = false;

  Situation() {
    // Short settling times keep a case whose display never becomes active from holding up the
    // table. The cancellation test raises the first one to 30 seconds for the opposite effect.
    displays->setSettling({std::chrono::milliseconds(100), std::chrono::milliseconds(10)});
    displaySurface->current = solid(1, kDisplayBlue);
    mainSurface->current = solid(2, kMainBlue);
    screens->surfaces["A"] = displaySurface;
  }

  std::shared_ptr<SimulatorScreenshotCommands> commands() {
    // The closure reads the fields each time the commands ask for their environment, so changes
    // made after commands() still count. It captures this, so the Situation must outlive the
    // commands.
    return SimulatorScreenshotCommands::make([this]() -> std::optional<SimulatorScreenshotCommands::Environment> {
      // An empty environment stands for a simulator that no longer exists and surfaces as
      // "Simulator deallocated".
      if (gone) return std::nullopt;
      SimulatorScreenshotCommands::Environment environment;
      environment.logger = log;
      environment.screenInfo = screenInfo;
      environment.displays = displays;
      environment.screens = screens;
      environment.connectMainScreen = [main = mainSurface, count = mainConnections, failure = mainFailure,
                                       logger = log] { return connectMain(main, count, failure, logger); };
      return environment;
    });
  }

  // Static and with parameters by value, so the coroutine frame owns all it needs even once the
  // closure that started it is gone.
  static Task<std::shared_ptr<Framebuffer>> connectMain(std::shared_ptr<FakeFramebufferSurface> main,
                                                        std::shared_ptr<std::atomic<int>> count,
                                                        std::shared_ptr<std::exception_ptr> failure, Logger logger) {
    // Counted before the failure is looked at, so a failed attempt to connect counts as well. A
    // count of 0 therefore means that the main screen was not even tried.
    ++*count;
    if (*failure) std::rethrow_exception(*failure);
    co_return Framebuffer::make(main, std::nullopt, logger);
  }

  std::vector<std::string> fallbackLines() const {
    std::vector<std::string> lines;
    for (const auto& message : log->messages()) {
      // This prefix is common to both fallback messages, so either kind is collected and other log
      // output is ignored.
      if (message.starts_with("Capturing the main screen")) lines.push_back(message);
    }
    return lines;
  }
};

ScreenshotConfiguration request(DisplaySelection selection, std::optional<CGRect> crop = std::nullopt) {
  ScreenshotConfiguration configuration;
  configuration.display = std::move(selection);
  configuration.cropRect = crop;
  return configuration;
}

// Which surface the PNG shows, by its blue.
std::string shows(const ScreenshotResult& result) {
  auto image = vnp::imageio::ImageSource::createWithData(result.imageData)->createImageAtIndex(0);
  if (!image) return "undecodable";
  if (image->row(0)[0] == kDisplayBlue) return "display";
  if (image->row(0)[0] == kMainBlue) return "main";
  return "other";
}

// The outcome of one capture: "display", "main" or the error's text.
std::string outcome(Situation& situation, const ScreenshotConfiguration& configuration) {
  // Errors become plain text here, which lets one expected string in the table stand for either a
  // captured surface or a failure.
  auto commands = situation.commands();
  try {
    return shows(testing::runTask(commands->take(configuration)));
  } catch (...) {
    return errorText(std::current_exception());
  }
}

// The first message is for a resolution that ends without an active display, the second for an
// error on the way. Two displays active at once come under the second, because that ambiguity is
// raised as an error.
const std::string kNotIdentified = "Capturing the main screen, as no active display is identified: ";
const std::string kNotCaptured = "Capturing the main screen, as the active display could not be captured: ";

// Three rules run through the table. A display asked for by identifier never falls back and
// reports its own error. The active selection falls back to the main screen with exactly one log
// line that gives the cause. The main selection ignores the displays, so it logs no fallback.
TEST(SimulatorScreenshotCommandsTests, EachSelectionInEachSituation) {
  struct Case {
    const char* name;
    DisplaySelection selection;
    std::function<void(Situation&)> arrange;
    std::string expected;
    std::vector<std::string> fallbackLines;
    std::optional<CGRect> crop = std::nullopt;
  };
  const auto nothing = [](Situation&) {};
  const auto inactive = [](Situation& s) {
    s.displays->script({testing::reportOf({display("A", SimulatorDisplayActivity::inactive)})});
  };
  const auto noSurface = [](Situation& s) { s.displaySurface->current = nullptr; };
  const auto notFound = [](Situation& s) { s.screens->surfaces.clear(); };
  const auto twoActive = [](Situation& s) { s.displays->script({testing::reportOf({display("A"), display("B")})}); };
  const auto gone = [](Situation& s) { s.gone = true; };
  // An inactive display forces the fallback, and the main screen then fails too. The number 1
  // differs from the 5 of a failed surface lookup, so the expected text proves that the error
  // comes from connecting.
  const auto mainFails = [](Situation& s) {
    *s.mainFailure = std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{1}));
    s.displays->script({testing::reportOf({display("A", SimulatorDisplayActivity::inactive)})});
  };
  const std::string captureFailed = "Failed to capture a screenshot";
  const std::string notReported = SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{5}).description();
  // The crop starts at x = 500 on a screen 32 wide, so it lies wholly outside. Display and main
  // surface have the same size, which makes the text equal for both.
  const std::string outside =
      ScreenshotGeometryError(ScreenshotGeometryError::CropOutsideBounds{CGRectMake(500, 0, 5, 5), {kWidth, kHeight}})
          .description();
  // With a crop outside, the active selection fails on the display, logs the fallback and fails
  // again on the main screen, so the text shows up both in the log and as the outcome. A vanished
  // simulator, in contrast, ends an active capture without a fallback line.
  const std::vector<Case> cases = {
      {"display: captured", DisplaySelection::display("A"), nothing, "display", {}},
      {"active: captured", DisplaySelection::active(), nothing, "display", {}},
      {"main: captured", DisplaySelection::main(), nothing, "main", {}},
      {"display: no surface", DisplaySelection::display("A"), noSurface, captureFailed, {}},
      {"active: no surface", DisplaySelection::active(), noSurface, "main", {kNotCaptured + captureFailed}},
      {"display: surface not found", DisplaySelection::display("A"), notFound, notReported, {}},
      {"active: surface not found", DisplaySelection::active(), notFound, "main", {kNotCaptured + notReported}},
      {"active: sole display inactive",
       DisplaySelection::active(),
       inactive,
       "main",
       {kNotIdentified + "target (sole A, not active)"}},
      {"active: two active displays",
       DisplaySelection::active(),
       twoActive,
       "main",
       {kNotCaptured +
        SimulatorDisplayError(SimulatorDisplayError::AmbiguousActiveDisplays{{"A", "B"}}).description()}},
      {"display: crop outside", DisplaySelection::display("A"), nothing, outside, {}, CGRectMake(500, 0, 5, 5)},
      {"active: crop outside",
       DisplaySelection::active(),
       nothing,
       outside,
       {kNotCaptured + outside},
       CGRectMake(500, 0, 5, 5)},
      {"main: crop outside", DisplaySelection::main(), nothing, outside, {}, CGRectMake(500, 0, 5, 5)},
      {"display: simulator gone", DisplaySelection::display("A"), gone, "Simulator deallocated", {}},
      {"active: simulator gone", DisplaySelection::active(), gone, "Simulator deallocated", {}},
      {"main: simulator gone", DisplaySelection::main(), gone, "Simulator deallocated", {}},
      {"active: main screen cannot connect",
       DisplaySelection::active(),
       mainFails,
       SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{1}).description(),
       {kNotIdentified + "target (sole A, not active)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Situation per case keeps scripts, log lines and the connection count from leaking
    // into the next one.
    Situation situation;
    c.arrange(situation);
    EXPECT_EQ(outcome(situation, request(c.selection, c.crop)), c.expected);
    EXPECT_EQ(situation.fallbackLines(), c.fallbackLines);
  }
}

TEST(SimulatorScreenshotCommandsTests, TheMainScreenReadsNoReportAndTakesTheScreenScale) {
  Situation situation;
  auto commands = situation.commands();
  // In points at scale 2 the rectangle (1, 1, 4, 2) covers the pixels (2, 2, 8, 4), well inside 32
  // by 16, so the result is 8 by 4.
  auto inPoints = request(DisplaySelection::main(), CGRectMake(1, 1, 4, 2));
  inPoints.unit = ScreenshotUnit::points;
  auto result = testing::runTask(commands->take(inPoints));
  // The main selection must work without consulting the displays at all, hence no reads rather
  // than one.
  EXPECT_EQ(situation.displays->reads(), 0);
  EXPECT_EQ(result.screenScale, 2.0);
  EXPECT_EQ(result.size, (CGSize{8, 4})) << "a crop in points at scale 2";
}

// Between the capture and the re-check the active display is replaced.
TEST(SimulatorScreenshotCommandsTests, ADisplayReplacedDuringTheCapture) {
  // The identifier stays "A" and only the rotation differs, so the re-check has to compare more
  // than identifiers.
  SimulatorDisplay replaced = display("A");
  replaced.rotation = SimulatorDisplayRotation::upsideDown;
  const std::string changed = SimulatorDisplayError(SimulatorDisplayError::Changed{}).description();
  {
    Situation situation;
    // The first report serves the resolution, the second the re-check after the capture. The image
    // already taken is dropped, and the active selection goes on to the main screen.
    situation.displays->script({testing::reportOf({display("A")}), testing::reportOf({replaced})});
    EXPECT_EQ(outcome(situation, request(DisplaySelection::active())), "main");
    EXPECT_EQ(situation.fallbackLines(), (std::vector<std::string>{kNotCaptured + changed}));
  }
  {
    Situation situation;
    situation.displays->script({testing::reportOf({display("A")}), testing::reportOf({replaced})});
    // The same sequence for a display asked for by identifier ends in the error itself, as a
    // different screen would not be what was requested.
    EXPECT_EQ(outcome(situation, request(DisplaySelection::display("A"))), changed);
  }
}

TEST(SimulatorScreenshotCommandsTests, CancellationDuringResolutionTriesNoMainScreen) {
  Situation situation;
  situation.displays->setSettling({std::chrono::seconds(30), std::chrono::milliseconds(10)});
  // A transitioning report names no display to capture, so the resolution keeps reading, and with
  // 30 seconds to settle it is still at it when the cancel arrives.
  situation.displays->script({SimulatorDisplayReport::transitioning(std::nullopt)});
  auto commands = situation.commands();
  TaskHandle<ScreenshotResult> handle = spawn(Strand(), commands->take(request(DisplaySelection::active())));
  // A second read proves that the first found nothing usable and that the task is now waiting
  // between reads; cancelling sooner could hit it before it had begun.
  ASSERT_TRUE(testing::eventually([&] { return situation.displays->reads() >= 2; }));
  handle.cancel();
  // Cancellation must come out as such. Were it treated like other errors of the active selection,
  // the main screen would be tried and a fallback line logged.
  EXPECT_TRUE(testing::raisesCancellation([&] { testing::runTask(handle.value()); }));
  EXPECT_EQ(*situation.mainConnections, 0);
  EXPECT_TRUE(situation.fallbackLines().empty());
}

TEST(SimulatorScreenshotCommandsTests, ConcurrentMainScreenCapturesShareOneImageSource) {
  Situation situation;
  auto commands = situation.commands();
  // Both captures are started before either is awaited, so they can overlap while the image source
  // is still being set up.
  TaskHandle<ScreenshotResult> first = spawn(Strand(), commands->take(request(DisplaySelection::main())));
  TaskHandle<ScreenshotResult> second = spawn(Strand(), commands->take(request(DisplaySelection::main())));
  EXPECT_EQ(shows(testing::runTask(first.value())), "main");
  EXPECT_EQ(shows(testing::runTask(second.value())), "main");
  // A later capture reuses the source too, so it is kept after the concurrent ones have finished.
  EXPECT_EQ(shows(testing::runTask(commands->take(request(DisplaySelection::main())))), "main");
  EXPECT_EQ(*situation.mainConnections, 1);
  // One connection alone would not show that the surface was registered with just once; its
  // journal does.
  EXPECT_EQ(std::count_if(situation.mainSurface->journal.begin(), situation.mainSurface->journal.end(),
                          [](const std::string& line) { return line.starts_with("register"); }),
            1);
}

TEST(SimulatorScreenshotCommandsTests, ReplCapturesNeedAScreenScaleForACrop) {
  Situation situation;
  // Without screen info there is no scale, and the inactive display sends the capture to the main
  // screen, where a crop in points cannot be turned into pixels.
  situation.screenInfo.reset();
  situation.displays->script({testing::reportOf({display("A", SimulatorDisplayActivity::inactive)})});
  auto commands = situation.commands();
  auto error = testing::thrown<ScreenshotGeometryError>(
      [&] { testing::runTask(commands->takeForRepl(CGRectMake(0, 0, 4, 4), true)); });
  EXPECT_TRUE(std::holds_alternative<ScreenshotGeometryError::ScreenScaleUnknown>(error.value()));
  // Without a crop nothing is measured in points: the whole active display as TIFF.
  Situation active;
  // The temporary commands object lives until the end of this full expression, and runTask
  // finishes within it.
  auto tiff = testing::runTask(active.commands()->takeForRepl(std::nullopt, false));
  auto source = vnp::imageio::ImageSource::createWithData(tiff);
  EXPECT_EQ(source->type(), "public.tiff");
  EXPECT_EQ(source->copyPropertiesAtIndex(0)->pixelWidth, kWidth);
}

}  // namespace
}  // namespace vn
