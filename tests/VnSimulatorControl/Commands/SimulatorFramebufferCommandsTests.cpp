/*
 * Checks which framebuffer surface a display selection leads to, which screens are asked for on
 * the way and what is logged. The connect helper sets up fake displays and screens, runs the
 * framebuffer command to its end and folds the surface, the bound generation or the error into one
 * Outcome, so a table row compares plain values. Each run gets new fakes, so no row sees the
 * requests or log lines of another. The last test also attaches to the framebuffer, to see what
 * the attachment knows before anything else happens.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Framebuffer/FollowingFramebufferSurface.h"
#include "VnSimulatorControl/Framebuffer/FramebufferError.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace vn::testing;

// Answers from prepared surfaces and writes down each request before answering, so a lookup that
// fails still shows up in asked.
class FakeScreens final : public FramebufferScreens {
 public:
  std::shared_ptr<FakeFramebufferSurface> main = std::make_shared<FakeFramebufferSurface>();
  std::map<std::string, std::shared_ptr<FakeFramebufferSurface>> screens;
  // While null, screen() looks in the map. Once set, it is thrown for any identifier before the
  // map is read; mainScreen() ignores it, so a fallback to the main screen can still succeed.
  std::exception_ptr screenFailure;
  std::vector<std::string> asked;

  std::shared_ptr<FramebufferSurface> mainScreen() override {
    asked.push_back("main");
    return main;
  }
  Task<std::shared_ptr<FramebufferSurface>> screen(std::string uniqueID) override {
    asked.push_back("screen " + uniqueID);
    if (screenFailure) std::rethrow_exception(screenFailure);
    auto found = screens.find(uniqueID);
    if (found == screens.end()) {
      // The co_return below makes this a coroutine, so the error reaches whoever awaits the task.
      throw FramebufferError(
          FramebufferError::MainScreenSurfaceNotFound{"Display " + uniqueID + " has no unique framebuffer"});
    }
    co_return found->second;
  }
};

// Leaves the rotation at the default of testDisplay; the test that needs a turned display calls
// testDisplay itself.
SimulatorDisplay framebufferDisplay(std::string id, SimulatorDisplayActivity activity) {
  return testDisplay(std::move(id), activity);
}

// Doubles as the expected value in the table, where it is filled by position. asked and lines have
// the same type, so swapping them here would still compile and quietly exchange the two
// expectations.
struct Outcome {
  std::vector<std::string> asked;
  std::vector<std::string> lines;
  std::string result;  // the error's text, or what the framebuffer wraps
};

// Only display A gets a screen of its own, so a lookup of any other identifier ends in an error
// unless prepare adds one. Errors don't leave this function: they become the result text.
Outcome connect(DisplaySelection selection, SimulatorDisplayReport report,
                std::function<void(FakeScreens&)> prepare = nullptr) {
  auto displays = FakeDisplayCommands::make({std::move(report)});
  auto screens = std::make_shared<FakeScreens>();
  screens->screens["A"] = std::make_shared<FakeFramebufferSurface>();
  // Runs after A is registered and before the command starts, so it can still change what the
  // command will find.
  if (prepare) prepare(*screens);
  auto logger = std::make_shared<RecordingLogger>();
  Outcome outcome;
  try {
    auto framebuffer =
        runTask(SimulatorFramebufferCommands::framebuffer(std::move(selection), displays, screens, logger));
    // The cast tells a surface that follows the active display from one handed out directly. A
    // following surface may have no display identified, which reads as "following nothing".
    auto following = std::dynamic_pointer_cast<FollowingFramebufferSurface>(framebuffer->surface());
    if (!following) {
      outcome.result = framebuffer->surface() == screens->main ? "main surface" : "another surface";
    } else {
      outcome.result = "following " + following->currentDisplayUniqueID().value_or("nothing");
    }
    // Added only when a generation is bound: "following A" comes from an active selection,
    // "following A, bound to 1" from configuration(1).
    if (framebuffer->boundGeneration())
      outcome.result += ", bound to " + std::to_string(*framebuffer->boundGeneration());
  } catch (...) {
    auto error = std::current_exception();
    outcome.result = isCancellation(error) ? "cancelled" : "error: " + errorText(error);
  }
  // Copied after the catch, so requests and log lines from before a failure are kept.
  outcome.asked = screens->asked;
  outcome.lines = logger->messages();
  return outcome;
}

TEST(SimulatorFramebufferCommandsTests, SelectionsChooseTheirSurface) {
  EXPECT_EQ(SimulatorFramebufferCommands::defaultDisplay(), DisplaySelection::active());
  using A = SimulatorDisplayActivity;
  const auto one = reportOf({framebufferDisplay("A", A::active)});
  // The second display matters even though it is inactive: with A alone the main screen is
  // captured, with B beside it A's screen is asked for by identifier.
  const auto selected = reportOf({framebufferDisplay("A", A::active), framebufferDisplay("B", A::inactive)});
  const auto ambiguous = reportOf({framebufferDisplay("A", A::active), framebufferDisplay("B", A::active)});
  const auto unreadable =
      SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"gone"}));
  // Two prefixes for two ways to end on the main screen: the report could not be read, or it was
  // read but gave no single display or no screen.
  const std::string notIdentified = "Capturing the main screen, as no active display is identified: ";
  const std::string notCaptured = "Capturing the main screen, as the active display could not be captured: ";
  const auto late = std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{5.0}));
  struct Case {
    const char* name;
    DisplaySelection selection;
    SimulatorDisplayReport report;
    std::exception_ptr screenFailure;
    Outcome expected;
  };
  // An active selection falls back: in the row with late, screen A is asked for, fails, main is
  // asked for next and the reason is logged. A cancellation ends the same path after "screen A",
  // with no fallback and no log line. A display named by identifier doesn't fall back either, so Z
  // ends in the error of the lookup.
  const Case cases[] = {
      {"active, sole display: the main screen, labelled",
       DisplaySelection::active(),
       one,
       nullptr,
       {{"main"}, {}, "following A"}},
      {"active, selected display", DisplaySelection::active(), selected, nullptr, {{"screen A"}, {}, "following A"}},
      {"active, fallback",
       DisplaySelection::active(),
       unreadable,
       nullptr,
       {{"main"},
        {notIdentified + "fallback (unreadable: Simulator CoreDevice service unavailable: gone)"},
        "following nothing"}},
      {"active, still ambiguous once settled",
       DisplaySelection::active(),
       ambiguous,
       nullptr,
       {{"main"},
        {notCaptured + "Simulator currently reports multiple active integrated displays: A, B"},
        "following nothing"}},
      {"active, screens not reported",
       DisplaySelection::active(),
       selected,
       late,
       {{"screen A", "main"},
        {notCaptured + "Simulator did not report its displays within 5.0 seconds"},
        "following nothing"}},
      {"active, cancelled", DisplaySelection::active(), selected, cancellationError(), {{"screen A"}, {}, "cancelled"}},
      {"main, directly", DisplaySelection::main(), selected, nullptr, {{"main"}, {}, "main surface"}},
      {"a display by identifier", DisplaySelection::display("A"), selected, nullptr, {{"screen A"}, {}, "following A"}},
      {"an unknown display",
       DisplaySelection::display("Z"),
       selected,
       nullptr,
       {{"screen Z"}, {}, "error: Display Z has no unique framebuffer"}},
      {"a configuration generation",
       DisplaySelection::configuration(1),
       selected,
       nullptr,
       {{"screen A"}, {}, "following A, bound to 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda runs inside connect, so the reference to the row is still valid when it is used.
    auto outcome = connect(c.selection, c.report, [&](FakeScreens& s) { s.screenFailure = c.screenFailure; });
    EXPECT_EQ(outcome.asked, c.expected.asked);
    EXPECT_EQ(outcome.lines, c.expected.lines);
    EXPECT_EQ(outcome.result, c.expected.result);
  }
}

// A stream mounts the surface as it attaches: the attachment already tells how the display is
// turned, before the configurations are followed.
TEST(SimulatorFramebufferCommandsTests, TheFirstAttachmentKnowsHowTheDisplayIsTurned) {
  using A = SimulatorDisplayActivity;
  const auto turned = testDisplay("A", A::active, true, SimulatorDisplayRotation::counterclockwise);
  // B is inactive, so both selections have to settle on A, the one display with a screen and a
  // rotation to report.
  const auto report = reportOf({turned, framebufferDisplay("B", A::inactive)});
  const std::pair<const char*, DisplaySelection> selections[] = {{"active", DisplaySelection::active()},
                                                                 {"a generation", DisplaySelection::configuration(1)}};
  for (const auto& [name, selection] : selections) {
    SCOPED_TRACE(name);
    auto screens = std::make_shared<FakeScreens>();
    screens->screens["A"] = std::make_shared<FakeFramebufferSurface>();
    auto framebuffer = runTask(SimulatorFramebufferCommands::framebuffer(selection, FakeDisplayCommands::make({report}),
                                                                         screens, std::make_shared<RecordingLogger>()));
    auto attachment = framebuffer->attach();
    // An assertion that ends the test, since the next line dereferences the configuration.
    ASSERT_TRUE(attachment->initialConfiguration());
    EXPECT_EQ(attachment->initialConfiguration()->activeDisplay().rotation, SimulatorDisplayRotation::counterclockwise);
    attachment->cancel();
  }
}

}  // namespace
