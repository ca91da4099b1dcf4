// A simulator's displays against booted stand-in devices: reads, pushes, the touchscreen list,
// capabilities and details, with the device's display model changed through test control. The
// expectations are worked out by hand from the knobs each test turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "VnSimulatorControl/Commands/SimulatorCapabilities.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::RecordingLogger;
using vn::testing::runTask;

// A booted phone together with the library's view of it. Tests turn knobs on the device through
// ctl and read the outcome through the simulator, so the two sides stay independent of each other.
// The members' initializers run before the constructor's body: the bootstrap already exists when
// the device is created, and the simulator is looked up only after the boot.
struct BootedSimulator {
  explicit BootedSimulator(const std::string& runtime = "iOS 18.2") {
    vn::testing::serveMainQueue();
    udid = devices.create("displays", "Test Phone", runtime);
    devices.boot(udid);
    simulator = bootstrap.set()->simulator(udid);
  }

  // Runs one test-control command on this device. A failing command is recorded but does not stop
  // the test. Trailing newlines are cut, so that an identity printed by addDisplay can be compared
  // and passed on as an argument.
  std::string ctl(std::vector<std::string> words) {
    std::vector<std::string> arguments{"ctl", devices.path(), udid};
    arguments.insert(arguments.end(), words.begin(), words.end());
    auto result = DeviceSetFixture::vnsim(arguments);
    EXPECT_EQ(result.status, 0) << words[0] << ": " << result.errorOutput;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }
  nlohmann::json dump() { return nlohmann::json::parse(ctl({"dump"})); }
  // Takes the first display of the dump, and reads it afresh on each call.
  std::string mainIdentity() { return dump()["displays"][0]["identity"]; }

  // Declaration order matters here: the bootstrap's initializer reads the path of the devices and
  // the log, so both must stand above it. On destruction the order is reversed, and the fixture
  // goes last.
  DeviceSetFixture devices;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  SimulatorControlBootstrap bootstrap{
      SimulatorControlConfiguration(devices.path(), log, SimulatorHIDEventLogging::redacted)};
  std::string udid;
  std::shared_ptr<Simulator> simulator;
};

// An ended stream is recorded as a failure and gives a default configuration, so the checks that
// follow fail instead of reading an empty optional. The limit must stay above the time pushes take
// to give up, as the polling test waits through that here.
SimulatorDisplayConfiguration nextOf(BufferedStream<SimulatorDisplayConfiguration>& stream) {
  auto element = runTask(stream.next(), Strand(), std::chrono::seconds(30));
  EXPECT_TRUE(element);
  return element.value_or(SimulatorDisplayConfiguration{});
}

TEST(DisplaysEndToEnd, TheBootedPhonesDisplayAndItsRotation) {
  BootedSimulator booted;
  ASSERT_NE(booted.simulator, nullptr);
  auto displays = booted.simulator->displays();
  EXPECT_EQ(booted.simulator->displays(), displays) << "built once";

  auto configuration = runTask(displays->configuration(30s));
  EXPECT_EQ(configuration.generation, 1u);
  ASSERT_EQ(configuration.displays.size(), 1u);
  const auto& main = configuration.displays[0];
  EXPECT_EQ(main.uniqueID, booted.mainIdentity());
  // The bounds are in pixels: at scale 2 they make a display of 320 x 568 points.
  EXPECT_EQ(main.bounds, vnp::cg::CGRectMake(0, 0, 640, 1136));
  EXPECT_EQ(main.scale, 2);
  EXPECT_EQ(main.rotation, SimulatorDisplayRotation::upright);
  EXPECT_TRUE(main.isActive());
  EXPECT_TRUE(main.isIntegrated);

  // The stream opens with the current configuration, generation 1 again, although it was read
  // above. Taking that element before the turn makes sure the next one is the turn's.
  auto stream = displays->configurations();
  EXPECT_EQ(nextOf(stream).generation, 1u);
  booted.ctl({"orientation", "landscapeLeft"});
  auto turned = nextOf(stream);
  EXPECT_EQ(turned.generation, 2u);
  // The upright 640 x 1136 pixels are 320 x 568 points, and the quarter turn swaps the sides to
  // 568 x 320.
  EXPECT_EQ(turned.activeGeometry().pointSize(), (vnp::cg::CGSize{568, 320}));
  EXPECT_EQ(turned.activeGeometry().rotation, SimulatorDisplayRotation::counterclockwise);

  auto details = runTask(booted.simulator->details({TargetDetailKey::displays}));
  // The pointer reaches into details, which must outlive it. It is null when the detail holds
  // anything but a value that was read.
  const auto* read = std::get_if<TargetDetail<std::vector<TargetDisplayDescription>>::Read>(&details.displays->value());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->value, (std::vector<TargetDisplayDescription>{{main.uniqueID, main.name, true, true, 1136, 640, 2}}))
      << "the pixel sizes as seen after the turn";
}

// The third capability turns true with the second integrated display, before that display is made
// active.
TEST(DisplaysEndToEnd, TwoIntegratedDisplaysTouchscreensAndATransition) {
  BootedSimulator booted;
  auto displays = booted.simulator->displays();
  const std::string main = booted.mainIdentity();
  EXPECT_EQ(runTask(booted.simulator->capabilities()), (SimulatorCapabilities{false, true, false}));

  // The command prints the new display's identity, which is the only handle the later steps have
  // on it.
  const std::string second = booted.ctl({"addDisplay", "integrated"});
  EXPECT_EQ(runTask(booted.simulator->capabilities()), (SimulatorCapabilities{false, true, true}));
  booted.ctl({"setActive", second});
  auto resolution = runTask(displays->resolveDisplay());
  // Two variants are opened in turn: the resolution must have found a target, and the target must
  // be one selected among several displays.
  const auto* target = std::get_if<SimulatorDisplayResolution::Target>(&resolution.value());
  ASSERT_NE(target, nullptr);
  const auto* selected = std::get_if<RoutedDisplay<NoRoute>::Selected>(&target->target.value());
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->display.uniqueID, second);

  // The model's services 257 and 258, by their low bytes.
  auto touchscreens = runTask(displays->touchscreens());
  // 257 is 0x101 and 258 is 0x102, so their low bytes are 1 and 2.
  std::vector<SimulatorTouchscreen> expected{{main, 1}, {second, 2}};
  // The identities come from the device, so which of the two sorts first is not known here. The
  // expected list is sorted by identity to match the order of the library's list.
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.displayUniqueID < b.displayUniqueID; });
  EXPECT_EQ(touchscreens, expected);
  // The same number is reached from a display: its identity picks the touchscreen, here the second
  // one's 2.
  EXPECT_EQ(runTask(displays->digitizerTarget(selected->display)), 2u);

  // The resolve is started while the display change may still be under way, and must not answer
  // from the middle of it.
  booted.ctl({"transition", main, "300"});
  auto settled = runTask(displays->resolveDisplay());
  const auto* back = std::get_if<SimulatorDisplayResolution::Target>(&settled.value());
  ASSERT_NE(back, nullptr) << "waited until the transition settled";
  // Both displays have the same geometry, so this alone could not tell which one was resolved; the
  // identity checked next does.
  EXPECT_EQ(back->target.interactionDisplay().geometry(), selected->display.geometry());
  EXPECT_EQ(std::get<RoutedDisplay<NoRoute>::Selected>(back->target.value()).display.uniqueID, main);
}

TEST(DisplaysEndToEnd, AnExternalDisplayIsNotASecondScreenAndLegacyReportsAreUnidentified) {
  BootedSimulator booted;
  // The external display counts for nothing in the capabilities: they stay as they are for a phone
  // with one display.
  booted.ctl({"addDisplay", "external", "1920x1080@1"});
  EXPECT_EQ(runTask(booted.simulator->capabilities()), (SimulatorCapabilities{false, true, false}));

  // The report style is changed before the displays are first asked for, so that their first read
  // is already a legacy one.
  booted.ctl({"reportStyle", "legacy"});
  auto displays = booted.simulator->displays();
  auto resolution = runTask(displays->currentDisplay());
  const auto* target = std::get_if<SimulatorDisplayResolution::Target>(&resolution.value());
  ASSERT_NE(target, nullptr);
  // With no identities to choose by, the target is the sole display rather than a selected one.
  EXPECT_TRUE(std::holds_alternative<RoutedDisplay<NoRoute>::Sole>(target->target.value()));
  EXPECT_TRUE(std::holds_alternative<SimulatorInteractionDisplay::Legacy>(target->target.interactionDisplay().value()));
  // An identified display is demanded here, which a legacy report cannot give. Reaching the line
  // after the call means nothing was thrown, and counts as a failure.
  try {
    runTask(displays->activeDisplay(DisplaySelection::active(), 30s));
    ADD_FAILURE() << "a legacy display has no identity";
  } catch (const SimulatorDisplayInteractionError& error) {
    EXPECT_EQ(error.description(), "Simulator does not support an identified integrated display");
  }
}

TEST(DisplaysEndToEnd, AnOlderRuntimeHasNoDisplayServices) {
  BootedSimulator booted("iOS 16.4");
  // The missing service does not throw: the report carries the failure as a value. The
  // capabilities then fall back to all false, without an error of their own.
  auto report = runTask(booted.simulator->displays()->report());
  EXPECT_EQ(report, SimulatorDisplayReport::failed(SimulatorCoreDeviceError(
                        SimulatorCoreDeviceError::Unsupported{"com.apple.coredevice.feature.getdisplayinfo"})));
  EXPECT_EQ(runTask(booted.simulator->capabilities()), (SimulatorCapabilities{}));

  // A second set holds a device that is created but not booted, apart from the older one above.
  DeviceSetFixture devices;
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
  auto idle = bootstrap.set()->simulator(devices.create("idle"));
  auto details = runTask(idle->details({TargetDetailKey::displays}));
  const auto* read = std::get_if<TargetDetail<std::vector<TargetDisplayDescription>>::Read>(&details.displays->value());
  // Being shut down is a successful read of an empty list, not a failed read.
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->value.empty()) << "a shut-down simulator has no displays to describe";
}

TEST(DisplaysEndToEndSlow, SilentPushesFallBackToPolling) {
  BootedSimulator booted;
  // The service is silenced before the stream opens, so the stream's request for pushes is left
  // without an answer from the start.
  booted.ctl({"service", "com.apple.coredevice.feature.displayinfoupdates", "silent"});
  auto stream = booted.simulator->displays()->configurations();
  EXPECT_EQ(nextOf(stream).generation, 1u) << "the first read is delivered while the pushes wait";
  // No push can report this turn, so generation 2 can come only from a poll.
  booted.ctl({"orientation", "portraitUpsideDown"});
  EXPECT_EQ(nextOf(stream).generation, 2u) << "polled, once the pushes timed out";
  const auto messages = booted.log->messages();
  // Exactly one line may start with "Polling": the change to polling is told once, not with each
  // poll.
  EXPECT_EQ(
      std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("Polling"); }),
      1);
  // The line ends with the description of the error that stopped the pushes, here the reply's
  // time-out.
  EXPECT_EQ(messages.back(),
            "Polling the display configuration, as display pushes are unavailable: Timed out waiting for the simulator "
            "CoreDevice reply");
}

}  // namespace
