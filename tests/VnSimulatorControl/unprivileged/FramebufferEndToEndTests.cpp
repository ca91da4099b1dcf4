// Framebuffers of booted stand-in devices: surfaces rendered by the device runtime, reached
// through the simulator framework's IO ports, read back pixel by pixel.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/RuntimeProbe.h"
#include "tests/support/ScreenReader.h"

namespace {

using namespace vn;
using namespace vn::testing;
using namespace std::chrono_literals;

// The next event of the attachment within the limit, as text; "timeout" when none came.
Task<std::string> nextEvent(std::shared_ptr<FramebufferAttachment> attachment) {
  // Turns the event into text the tests can match by prefix. A closed stream gives "end", while an
  // Ended event gives "ended" and its cause, so the prefix "end" would match both.
  auto event = co_await attachment->events().next();
  if (!event) co_return "end";
  if (std::holds_alternative<FramebufferEvent::FrameRendered>(event->value())) co_return "frame";
  if (auto* changed = std::get_if<FramebufferEvent::SurfaceChanged>(&event->value())) {
    // The word and its space take 8 characters, which a test cuts off to get at the identifier;
    // "surface nil" has no number to read.
    co_return "surface " + (changed->surface ? std::to_string(changed->surface->id()) : std::string("nil"));
  }
  if (auto* configuration = std::get_if<FramebufferEvent::ConfigurationChanged>(&event->value())) {
    co_return "configuration " + std::to_string(configuration->configuration.generation);
  }
  // All other kinds are handled above. A new kind of event would reach this get and throw, so it
  // needs a branch of its own before this line.
  const auto& ended = std::get<FramebufferEvent::Ended>(event->value());
  co_return ended.error == SimulatorDisplayError(SimulatorDisplayError::Changed{})
      ? "ended changed"
      : std::string("ended ") + ended.error.what();
}

// Events until one starts with the prefix; gives it, or "" after 10 seconds.
std::string awaitEvent(const std::shared_ptr<FramebufferAttachment>& attachment, const std::string& prefix) {
  // Each wait below has its own limit, which a steady run of frames would never reach. The
  // deadline ends the search when events keep coming but none matches.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string event;
    try {
      event = runTask(withTimeout<std::string>(
          10, [] { return std::make_exception_ptr(std::runtime_error("no event")); }, nextEvent(attachment)));
    } catch (const std::exception&) {
      // A time-out gives the empty string, like any other failure of the wait, so callers compare
      // with the text they expect.
      return "";
    }
    // An empty prefix matches whatever comes next, so awaitEvent(attachment, "") gives the very
    // next event. Events that do not match are consumed and lost to later calls.
    if (event.starts_with(prefix)) return event;
  }
  return "";
}

// A booted device with the library's simulator for it. The bootstrap is held by pointer because it
// is built in the constructor's body, after the boot. Members are destroyed from the last to the
// first, so the simulator and the bootstrap are gone before the fixture and its device set.
struct Booted {
  DeviceSetFixture fixture;
  std::string udid;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<SimulatorControlBootstrap> bootstrap;
  std::shared_ptr<Simulator> simulator;

  ~Booted() {
    // The failure state is that of the whole test. Where a test uses several devices in turn, a
    // failure on the first also prints the logs of the later ones.
    if (::testing::Test::HasFailure()) {
      for (const auto& message : logger->messages()) std::fprintf(stderr, "log: %s\n", message.c_str());
    }
  }
  Booted(const std::string& type, const std::string& runtime, std::vector<std::string> options = {}) {
    serveMainQueue();
    udid = fixture.create("Device", type, runtime);
    // The options go to the boot command, as with `--env VNSIM_IDLE_FPS=2` for the television
    // below.
    fixture.boot(udid, options);
    bootstrap = std::make_unique<SimulatorControlBootstrap>(
        SimulatorControlConfiguration(fixture.path(), logger, SimulatorHIDEventLogging::redacted));
    simulator = bootstrap->set()->simulator(udid);
  }
  RuntimeProbe probe() const { return RuntimeProbe(fixture.path(), udid); }
  // Looks for a line by its start, since many lines end in values the test cannot know. The
  // callbacks may log a little later than the call that caused them, so the log is polled instead
  // of read once.
  bool logged(const std::string& start) {
    return vn::testing::eventually(
        [&] {
          const auto messages = logger->messages();
          return std::any_of(messages.begin(), messages.end(),
                             [&](const std::string& message) { return message.starts_with(start); });
        },
        10s);
  }
};

TEST(FramebufferEndToEnd, ActiveDisplayOfAPhoneStreamsRenderedFrames) {
  Booted device("Test Phone", "iOS 18.2");
  ASSERT_NE(device.simulator, nullptr);
  // Without a selection the connect takes the active display.
  auto framebuffer = runTask(device.simulator->framebuffer().connect());
  auto attachment = framebuffer->attach();
  const auto initial = attachment->initialSurface();
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(initial->width(), 640u);
  EXPECT_EQ(initial->height(), 1136u);
  EXPECT_EQ(initial->pixelFormat(), vnp::iosurface::kPixelFormat32BGRA);
  EXPECT_EQ(awaitEvent(attachment, "frame"), "frame");
  // The subscription's first surface is the initial one again: dropped with a line.
  EXPECT_TRUE(device.logged("Framebuffer: ignoring surface change for the already-current surface " +
                            std::to_string(initial->id())));
  EXPECT_TRUE(device.logged("Framebuffer: registered new-style SimScreen frame callbacks"));

  // The surface is drawn by another process while it is read here, so the checks work on a copy
  // taken whole, not on the live pixels.
  auto first = consistentCopy(*initial);
  ASSERT_TRUE(first);
  std::string why;
  // The drawing carries a strip that encodes the device's state; decoding it gives the frame
  // counter, the orientation and whether the screen is dark. On failure the reason is put into
  // why.
  auto strip = StateStrip::decode(*first, &why);
  ASSERT_TRUE(strip) << why;
  EXPECT_FALSE(strip->dark());
  EXPECT_TRUE(near(probe(*first, 320, 1000), {242, 242, 247}, 4));
  // The device goes on rendering while idle.
  EXPECT_TRUE(vn::testing::eventually([&] {
    auto copy = consistentCopy(*initial);
    auto later = copy ? StateStrip::decode(*copy) : std::nullopt;
    return later && later->frameCounter() > strip->frameCounter();
  }));

  // A new surface: one event with a new identifier.
  device.probe().control({"swapSurface"});
  // Frames that are still queued are passed over until the surface event comes.
  auto swapped = awaitEvent(attachment, "surface");
  // A time-out gives "", which also differs from the old identifier, so the next check alone would
  // pass without any event.
  EXPECT_NE(swapped, "");
  EXPECT_NE(swapped, "surface " + std::to_string(initial->id()));
  EXPECT_EQ(device.probe().surface()["surfaceID"].get<std::uint32_t>(), std::stoul(swapped.substr(8)));

  // Idle rendering off: a frame only when asked for.
  device.probe().control({"idleFps", "0"});
  // The surface is asked for again after the swap, since `initial` is the one from before it.
  auto surface = framebuffer->surface()->immediatelyAvailableSurface();
  ASSERT_NE(surface, nullptr);
  // The device is another process: an idle render already under way there may still land, however
  // long that takes; the drawing holds still after it.
  auto before = StateStrip::decode(*consistentCopy(*surface))->frameCounter();
  ASSERT_TRUE(vn::testing::eventually([&] {
    std::this_thread::sleep_for(200ms);
    const auto now = StateStrip::decode(*consistentCopy(*surface))->frameCounter();
    // The exchange stores the new count and gives the old one, so this is true once two reads 200
    // ms apart agree. Counts of 41, 42, 42 fail once and then pass, with 42 left in `before`.
    return std::exchange(before, now) == now;
  }));
  // A stretch of the device's own time without a render.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(StateStrip::decode(*consistentCopy(*surface))->frameCounter(), before);
  device.probe().control({"renderNow"});
  // Exactly one more than before: the render asked for is finished when the command returns, and
  // no other one slips in.
  EXPECT_EQ(StateStrip::decode(*consistentCopy(*surface))->frameCounter(), before + 1);

  // Turning the device turns the drawing, never the surface.
  device.probe().control({"orientation", "landscapeRight"});
  // With idle rendering off, the turned drawing reaches the surface only through this request.
  device.probe().control({"renderNow"});
  EXPECT_EQ(surface->width(), 640u);
  // The surface keeps its upright 640 x 1136, so the copy is rotated first to bring the strip to
  // where the decoder reads it.
  auto turned = turnedUpright(*consistentCopy(*surface), "rot90");
  auto landscape = StateStrip::decode(turned, &why);
  ASSERT_TRUE(landscape) << why;
  EXPECT_EQ(landscape->deviceOrientation(), 4u);
  attachment->cancel();
}

TEST(FramebufferEndToEnd, OlderRuntimesAndTelevisionsFallBackAsLogged) {
  {
    // Every device has a block of its own, so it is torn down before the next one boots.
    Booted device("Test Phone", "iOS 17.5");
    auto framebuffer = runTask(device.simulator->framebuffer().connect());
    auto attachment = framebuffer->attach();
    EXPECT_TRUE(device.logged("Framebuffer: registered old-style framebuffer callbacks"));
    EXPECT_EQ(awaitEvent(attachment, "frame"), "frame");
  }
  {
    Booted device("Test Phone", "iOS 16.4");
    auto framebuffer = runTask(device.simulator->framebuffer().connect());
    // The line is there after the connect alone, before anything is attached. Only its start is
    // matched, as the reason follows the colon.
    EXPECT_TRUE(device.logged("Capturing the main screen, as no active display is identified: "));
    auto attachment = framebuffer->attach();
    EXPECT_EQ(awaitEvent(attachment, "frame"), "frame");
  }
  {
    Booted device("Apple TV 4K (3rd generation)", "tvOS 18.2", {"--env", "VNSIM_IDLE_FPS=2"});
    // The main display is asked for, but the television's display is of another class, so it is
    // kept as a fallback and still gives a surface.
    auto framebuffer = runTask(device.simulator->framebuffer().connect(DisplaySelection::main()));
    EXPECT_TRUE(
        device.logged("SimDisplay Class '2' is not the main display '0'; holding as fallback (e.g. tvOS TVOut)"));
    auto attachment = framebuffer->attach();
    ASSERT_NE(attachment->initialSurface(), nullptr);
    EXPECT_EQ(attachment->initialSurface()->width(), 1920u);
  }
}

TEST(FramebufferEndToEnd, TheActiveFramebufferFollowsTurnsAndSwitchesOfTheDevicesDisplays) {
  Booted device("Test Phone", "iOS 18.2");
  auto framebuffer = runTask(device.simulator->framebuffer().connect());
  auto attachment = framebuffer->attach();
  // Read before the second display is added and made active, as the log line below names this one
  // as the previous display.
  const std::string first = device.probe().dump()["displays"][0]["identity"];
  EXPECT_EQ(attachment->initialSurface()->id(), device.probe().surface(first)["surfaceID"].get<std::uint32_t>());

  device.probe().control({"orientation", "landscapeRight"});
  // The phone starts at generation 1, so its first turn gives 2. Frames that arrive in between are
  // skipped.
  EXPECT_EQ(awaitEvent(attachment, "configuration 2"), "configuration 2");

  // A second integrated display becomes active: the attachment moves to its surface.
  std::string identity = device.probe().control({"addDisplay", "integrated"});
  while (!identity.empty() && identity.back() == '\n') identity.pop_back();
  ASSERT_FALSE(identity.empty());
  device.probe().control({"setActive", identity});
  EXPECT_TRUE(device.logged("Framebuffer: following display " + identity + ", previously " + first));
  // The expected identifier is read from the device for the new display, so a surface event for
  // the old one would not pass.
  EXPECT_EQ(awaitEvent(attachment, "surface"),
            "surface " + std::to_string(device.probe().surface(identity)["surfaceID"].get<std::uint32_t>()));
  // The events up to the surface change are consumed by now, so this frame was reported after the
  // move.
  EXPECT_EQ(awaitEvent(attachment, "frame"), "frame");
  attachment->cancel();
}

TEST(FramebufferEndToEnd, AFramebufferBoundToAConfigurationEndsWhenTheDeviceTurns) {
  Booted device("Test Phone", "iOS 18.2");
  // The binding is to generation 1, the one a freshly booted device has; any later generation is
  // another configuration.
  auto framebuffer = runTask(device.simulator->framebuffer().connect(DisplaySelection::configuration(1)));
  auto attachment = framebuffer->attach();
  ASSERT_NE(attachment->initialSurface(), nullptr);
  EXPECT_EQ(awaitEvent(attachment, "frame"), "frame");
  device.probe().control({"orientation", "landscapeLeft"});
  // The turn makes generation 2. An attachment that follows the active display reports that as a
  // new configuration, while this one ends.
  EXPECT_EQ(awaitEvent(attachment, "ended"), "ended changed");
  // The empty prefix takes the next event whatever it is, so an event after the end would show up
  // here instead of being skipped.
  EXPECT_EQ(awaitEvent(attachment, ""), "end") << "nothing after the end";
}

}  // namespace
