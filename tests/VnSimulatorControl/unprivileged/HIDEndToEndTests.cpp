// HID input against booted stand-in devices: what the device journals and how its state changes
// is read back through test control; expected values are worked out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"
#include "VnSimulatorControl/HID/SimulatorDTUHIDConnection.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorOrientationProtocol.h"
#include "VnSimulatorControl/HID/SimulatorOrientationWrite.h"
#include "VnSimulatorControl/HID/SimulatorPurpleHIDTransport.h"
#include "VnSimulatorControl/HID/SimulatorVendorHIDTransport.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/RuntimeProbe.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

// One booted device of a runtime and the library's simulator for it.
struct BootedForHID {
  // The order of the members decides the teardown: the simulator and the bootstrap go first, the
  // device set last. The bootstrap is optional only so that it can be built after the device has
  // booted.
  DeviceSetFixture devices;
  std::string udid;
  std::optional<SimulatorControlBootstrap> bootstrap;
  std::shared_ptr<Simulator> simulator;

  explicit BootedForHID(const std::string& runtime, const std::string& type = "Test Phone") {
    vn::testing::serveMainQueue();
    udid = devices.create("hid", type, runtime);
    devices.boot(udid);
    // No logger is given to the library here. Tests that check log lines pass a recording logger
    // with the send or replace the global default.
    bootstrap.emplace(SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator = bootstrap->set()->simulator(udid);
  }

  // Runs a test-control command and parses its output as JSON; a command that prints nothing gives
  // null. One that answers in plain text, such as addDisplay with its identity, would make the
  // parse throw and goes through RuntimeProbe instead.
  nlohmann::json ctl(std::vector<std::string> words) {
    std::vector<std::string> arguments{"ctl", devices.path(), udid};
    arguments.insert(arguments.end(), words.begin(), words.end());
    auto result = DeviceSetFixture::vnsim(arguments);
    EXPECT_EQ(result.status, 0) << result.errorOutput;
    return result.output.empty() ? nlohmann::json() : nlohmann::json::parse(result.output);
  }
  // The journal holds all entries since the boot or since the last journal-clear, so a test that
  // counts entries either clears it first or counts from the boot.
  nlohmann::json journal() { return ctl({"journal"}); }
  // Reads the input state afresh on each call: the text typed, the presses counted, the
  // orientation and the lock.
  nlohmann::json input() { return ctl({"dump"})["input"]; }
};

TEST(HIDEndToEnd, PurpleTurnsTheInterfaceLocksTheDeviceAndTimesOutWhenNotTaken) {
  BootedForHID booted("iOS 17.5");
  ASSERT_TRUE(booted.simulator);
  auto purple = purpleHID(booted.simulator);
  // The same object comes back for the same simulator, so all senders share one transport.
  EXPECT_EQ(purpleHID(booted.simulator), purple) << "one per simulator";

  runTask(purple->sendOrientation(SimulatorHIDDeviceOrientation::landscapeRight));
  auto journal = booted.journal();
  // One send makes one entry: this transport leaves no probe in the journal, unlike the vendor and
  // DTUHID ones.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["transport"], "purple");
  EXPECT_EQ(journal[0]["value"], "3");
  EXPECT_EQ(booted.input()["deviceOrientation"], "landscapeLeft") << "interface landscape right is device left";

  runTask(purple->sendLockDevice());
  EXPECT_EQ(booted.input()["locked"], true);

  // The device holds back for 2500 ms, longer than the send's limit of 2000 ms, so the send must
  // give up before the device takes the message.
  booted.ctl({"purple.blockMs", "2500"});
  try {
    runTask(purple->sendOrientation(SimulatorHIDDeviceOrientation::portrait));
    // Leaves the test when the send went through. An error of another type is not caught below and
    // fails the test as well.
    FAIL() << "sent";
  } catch (const SimulatorHIDError& error) {
    const auto* timedOut = std::get_if<SimulatorHIDError::MachSendTimedOut>(&error.value());
    ASSERT_TRUE(timedOut) << error.description();
    // The error carries the limit that ran out, not the time the device blocked.
    EXPECT_EQ(timedOut->timeoutMs, 2000u);
  }
}

TEST(HIDEndToEnd, AVendorReportTurnsTheDeviceAndAReconnectFollowsADisconnect) {
  BootedForHID booted("iOS 18.2");
  ASSERT_TRUE(booted.simulator);
  auto vendor = SimulatorVendorHIDTransport::create(booted.simulator);
  // The transport is not connected by hand: the first send opens the connection, and a probe goes
  // out ahead of the report.
  runTask(vendor->send(
      IndigoVendorDefinedEvent::virtualMachineControl("orientation-picker-control", "enum", "landscape-left")));
  EXPECT_EQ(booted.input()["deviceOrientation"], "landscapeLeft");
  runTask(vendor->disconnect());
  // The send after a disconnect opens a second connection by itself, with a probe of its own.
  runTask(vendor->send(IndigoVendorDefinedEvent::virtualMachineControl("orientation-picker-control", "enum", "pud")));
  EXPECT_EQ(booted.input()["deviceOrientation"], "portraitUpsideDown");
  auto journal = booted.journal();
  // Two connections with two entries each make 4: the probe at 0 and landscape-left at 1, then the
  // second probe at 2 and pud at 3.
  ASSERT_EQ(journal.size(), 4u) << journal.dump() << ": a probe and a report on each connection";
  EXPECT_EQ(journal[0]["event"], "probe");
  EXPECT_EQ(journal[1]["value"], "landscape-left");
  EXPECT_EQ(journal[1]["usagePage"], 0xFF61);
  EXPECT_EQ(journal[3]["value"], "pud");
  runTask(vendor->disconnect());
}

TEST(HIDEndToEnd, TheDigitizerConnectsAfterASlowProbeAndIsNotVendedByAnOlderRuntime) {
  constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";
  BootedForHID booted("iOS 18.2");
  ASSERT_TRUE(booted.simulator);
  // The delay is set before the connect, which has to wait for the late answer to its probe
  // instead of taking the service for dead.
  booted.ctl({"dtuhid.probeDelayMs", "300"});
  // The digitizer service is connected directly, without the negotiation that hidCommands goes
  // through.
  auto connection = runTask(SimulatorDTUHIDConnection::connect(SimulatorXPCConnector::simulator(*booted.simulator),
                                                               kDigitizer, continuousClock()));
  ASSERT_TRUE(connection);
  connection->channel()->cancel();

  BootedForHID older("iOS 16.4");
  ASSERT_TRUE(older.simulator);
  // The older runtime has no such service, which is reported as an error kind of its own, so that
  // a caller can tell it from a service that fails to answer.
  try {
    runTask(SimulatorDTUHIDConnection::connect(SimulatorXPCConnector::simulator(*older.simulator), kDigitizer,
                                               continuousClock()));
    FAIL() << "connected";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(error.is<SimulatorHIDError::DTUHIDServiceNotVended>()) << error.description();
  }
  // The refusal comes from the lookup alone; a probe would have left an entry in the journal.
  EXPECT_TRUE(older.journal().empty()) << "no probe was sent";
}

TEST(HIDEndToEnd, TapsKeysAndButtonsReachADeviceOverTheNegotiatedDTUHIDTransport) {
  BootedForHID booted("iOS 18.2");
  ASSERT_TRUE(booted.simulator);
  auto defaultLogger = std::make_shared<vn::testing::RecordingLogger>();
  // The default logger is shared by the whole process, so the previous one is kept and put back
  // right after the connect. Only the lines of the negotiation end up in the recording.
  Logger previous = ControlCoreGlobalConfiguration::defaultLogger();
  ControlCoreGlobalConfiguration::setDefaultLogger(defaultLogger);
  auto hid = runTask(hidCommands(booted.simulator)->connect());
  ControlCoreGlobalConfiguration::setDefaultLogger(previous);
  // The second connect gives the same object instead of negotiating again.
  EXPECT_EQ(runTask(hidCommands(booted.simulator)->connect()), hid) << "one connection per simulator";
  EXPECT_EQ(hid->transport().kind(), SimulatorHIDTransport::Kind::dtuhid);
  auto lines = defaultLogger->messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Negotiated the dtuhid HID transport"), lines.end());

  auto sender = std::make_shared<vn::testing::RecordingLogger>();
  // Connecting leaves entries of its own in the journal; clearing them lets the tap be counted
  // alone.
  booted.ctl({"journal-clear"});
  runTask(
      hid->send(SimulatorHIDEvent::tapAt(100, 200), sender, SimulatorHIDDrain::onClose, DisplaySelection::active()));
  auto journal = booted.journal();
  // A tap is a touch down and a touch up at one point, so it makes two entries.
  ASSERT_EQ(journal.size(), 2u) << journal.dump();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(journal[i]["transport"], "dtuhid");
    // Points become pixels at scale 2 and then fractions of the panel: 100 points are 200 of 640
    // pixels, or 0.3125, and 200 points are 400 of 1136, about 0.352.
    EXPECT_DOUBLE_EQ(journal[i]["point"][0].get<double>(), 200.0 / 640);
    EXPECT_DOUBLE_EQ(journal[i]["point"][1].get<double>(), 400.0 / 1136);
    // The target is 0 while the phone has a single display. The test with a second display expects
    // that display's own number.
    EXPECT_EQ(journal[i]["target"], 0);
  }
  EXPECT_EQ(journal[0]["event"], "start");
  EXPECT_EQ(journal[1]["event"], "end");
  // One line for each touch goes to the logger passed with the send. The coordinates are hidden
  // because the configuration asks for redacted event logging.
  EXPECT_EQ(sender->messages(), (std::vector<std::string>{"Sending Touch <hidden>", "Sending Touch <hidden>"}));

  // "Hi!": Shift, h, Shift up, i, Shift, 1, Shift up.
  auto keys = SimulatorHIDEvent::Composite{
      {SimulatorHIDEvent::Keyboard{SimulatorHIDDirection::down, 225}, SimulatorHIDEvent::shortKeyPress(11),
       SimulatorHIDEvent::Keyboard{SimulatorHIDDirection::up, 225}, SimulatorHIDEvent::shortKeyPress(12),
       SimulatorHIDEvent::Keyboard{SimulatorHIDDirection::down, 225}, SimulatorHIDEvent::shortKeyPress(30),
       SimulatorHIDEvent::Keyboard{SimulatorHIDDirection::up, 225}}};
  // Shift is held only around the keys that need it. It is released before the i and pressed again
  // for the 1, which then types as an exclamation mark; held throughout, the text would be "HI!".
  runTask(hid->send(keys, sender, SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  runTask(hid->send(SimulatorHIDEvent::shortButtonPress(SimulatorHIDButton::homeButton), sender,
                    SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  runTask(hid->send(SimulatorHIDEvent::shortButtonPress(SimulatorHIDButton::sideButton), sender,
                    SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  // Read once after all the sends: the input state adds up over them, and its one touch is the
  // start of the tap sent earlier.
  auto input = booted.input();
  EXPECT_EQ(input["text"], "Hi!");
  EXPECT_EQ(input["homePresses"], 1);
  EXPECT_EQ(input["sidePresses"], 1);
  EXPECT_EQ(input["touchBegins"], 1);

  // Disconnecting closes the connection for everyone who holds it. The old object stays valid, but
  // it refuses to send and does not reconnect by itself.
  runTask(hidCommands(booted.simulator)->disconnect());
  EXPECT_THROW(runTask(hid->send(SimulatorHIDEvent::shortKeyPress(4), sender, SimulatorHIDDrain::perEvent,
                                 DisplaySelection::active())),
               SimulatorHIDError)
      << "a closed connection refuses";
  // The old connection is still held by hid, so a new object cannot take its address, and
  // different pointers do mean different connections.
  EXPECT_NE(runTask(hidCommands(booted.simulator)->connect()), hid) << "a connect after disconnect negotiates anew";
  runTask(hidCommands(booted.simulator)->disconnect());
}

TEST(HIDEndToEnd, TouchesOnATurnedDisplayLandOnTheUnrotatedPanelWhereTheScreenMarksThem) {
  BootedForHID booted("iOS 18.2");
  ASSERT_TRUE(booted.simulator);
  vn::testing::RuntimeProbe device(booted.devices.path(), booted.udid);
  // The device is turned before the framebuffer and the HID connection are made, so both start on
  // a turned display.
  device.control({"orientation", "landscapeLeft"});
  auto framebuffer = runTask(booted.simulator->framebuffer().connect(DisplaySelection::main()));
  auto surface = framebuffer->surface()->immediatelyAvailableSurface();
  ASSERT_NE(surface, nullptr);
  auto hid = runTask(hidCommands(booted.simulator)->connect());
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  // Each event goes to the active display, chosen anew with every send; the last part of the test
  // depends on that.
  auto send = [&](const SimulatorHIDEvent& event) {
    runTask(hid->send(event, logger, SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  };
  // Landscape left turns the 320 x 568 point panel counterclockwise: the interface is 568 x 320,
  // and its point (100, 50) lies at (320 - 50, 100) on the panel, pixel (540, 200).
  booted.ctl({"journal-clear"});
  send(SimulatorHIDEvent::touch(SimulatorHIDDirection::down, 100, 50));
  auto journal = booted.journal();
  // Only the touch down has been sent, and the finger stays on the screen, so there is a single
  // entry.
  ASSERT_EQ(journal.size(), 1u) << journal.dump();
  EXPECT_EQ(journal[0]["event"], "start");
  // The device expects fractions of the unrotated panel, hence the division by 640 and 1136 and
  // not by the turned sides.
  EXPECT_DOUBLE_EQ(journal[0]["point"][0].get<double>(), 540.0 / 640);
  EXPECT_DOUBLE_EQ(journal[0]["point"][1].get<double>(), 200.0 / 1136);
  // Asks for a frame after the touch, so that the copy taken next is sure to show it.
  device.control({"renderNow"});
  auto down = vn::testing::consistentCopy(*surface);
  ASSERT_TRUE(down);
  // The journal shows what was sent, the pixel where the device took it to be. Both must agree on
  // (540, 200).
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(*down, 540, 200), {255, 0, 0})) << "the finger's red disc";
  // Lifted at the same interface point, so the mark is looked for at the same pixel.
  send(SimulatorHIDEvent::touch(SimulatorHIDDirection::up, 100, 50));
  device.control({"renderNow"});
  auto lifted = vn::testing::consistentCopy(*surface);
  ASSERT_TRUE(lifted);
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(*lifted, 540, 200), {0, 0, 255})) << "the lift's blue disc";

  // The interface's top edge is the panel's right edge.
  booted.ctl({"journal-clear"});
  // The size given is that of the turned interface in points, in which the top edge is 568 long.
  send(SimulatorHIDEvent::edgeSwipe(SimulatorHIDEdge::top, vnp::cg::CGSize{568, 320}, 0.1, 100));
  journal = booted.journal();
  ASSERT_FALSE(journal.empty());
  // The journal gives the edge as a number, compared with the enum's value. Only the first entry
  // is checked; a swipe makes several.
  EXPECT_EQ(journal[0]["edge"], static_cast<int>(SimulatorHIDEdge::right)) << journal.dump();

  // A second active display is reached through its touchscreen's low byte, 2 (service 258).
  std::string second = device.control({"addDisplay", "integrated"});
  while (!second.empty() && second.back() == '\n') second.pop_back();
  // The display becomes active after the HID connection was made, so the target must be worked out
  // when sending and not be fixed at the connect.
  device.control({"setActive", second});
  booted.ctl({"journal-clear"});
  send(SimulatorHIDEvent::tapAt(10, 20));
  journal = booted.journal();
  ASSERT_EQ(journal.size(), 2u) << journal.dump();
  // The entry names the display twice, by the number of its touchscreen and by its identity, so a
  // touch sent to the wrong panel would be noticed.
  EXPECT_EQ(journal[0]["target"], 2);
  EXPECT_EQ(journal[0]["display"], second);
  runTask(hidCommands(booted.simulator)->disconnect());
}

TEST(HIDEndToEnd, AnOrientationWriteTakesTheVendorRouteOrPurpleAndTurnsTheDeviceAlike) {
  BootedForHID current("iOS 18.2");
  ASSERT_TRUE(current.simulator);
  // No HID connection is made by hand; the write picks its route by itself from what the runtime
  // offers.
  runTask(current.simulator->writeOrientation(SimulatorDeviceOrientation::landscapeLeft));
  auto journal = current.journal();
  ASSERT_FALSE(journal.empty());
  // Other entries, such as a probe, may come before the report, so only the last one is looked at.
  EXPECT_EQ(journal.back()["transport"], "vendor");
  EXPECT_EQ(journal.back()["value"], "landscape-left");
  EXPECT_EQ(current.input()["deviceOrientation"], "landscapeLeft");
  // The orientation is read back through the library too, which must agree with the device's own
  // state.
  EXPECT_EQ(runTask(SimulatorOrientationProtocol::read(current.simulator)), SimulatorDeviceOrientation::landscapeLeft);
  // Face up cannot be written to a device, so the write throws and names the orientation it
  // refused.
  auto unwritable = vn::testing::thrown<SimulatorOrientationError>(
      [&] { runTask(current.simulator->writeOrientation(SimulatorDeviceOrientation::faceUp)); });
  EXPECT_EQ(unwritable,
            SimulatorOrientationError(SimulatorOrientationError::Unwritable{SimulatorDeviceOrientation::faceUp}));
  runTask(hidCommands(current.simulator)->disconnect());

  BootedForHID older("iOS 17.5");
  ASSERT_TRUE(older.simulator);
  runTask(older.simulator->writeOrientation(SimulatorDeviceOrientation::landscapeLeft));
  auto purple = older.journal();
  // The older runtime takes the other route, where nothing goes ahead of the message: one write,
  // one entry.
  ASSERT_EQ(purple.size(), 1u) << purple.dump();
  EXPECT_EQ(purple[0]["transport"], "purple");
  // Device landscape left is interface landscape right, which travels as 3, the same value the
  // first test gets by sending the interface's landscape right directly.
  EXPECT_EQ(purple[0]["value"], "3") << "the device's left is the interface's right";
  EXPECT_EQ(older.input()["deviceOrientation"], "landscapeLeft");
}

TEST(HIDEndToEnd, AppleTVMixesDTUHIDForRemoteButtonsWithIndigoForTheTrackpadAndRefusesTouches) {
  BootedForHID tv("tvOS 18.2", "Apple TV 4K (3rd generation)");
  ASSERT_TRUE(tv.simulator);
  auto hid = runTask(hidCommands(tv.simulator)->connect());
  // Mixed means that one connection uses two transports and picks one by the kind of event, as the
  // journal shows below.
  EXPECT_EQ(hid->transport().kind(), SimulatorHIDTransport::Kind::mixed);
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  tv.ctl({"journal-clear"});
  runTask(hid->send(SimulatorHIDEvent::remoteButton(SimulatorHIDRemoteButton::select), logger,
                    SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  auto journal = tv.journal();
  // A button press is a down and an up, so two entries.
  ASSERT_EQ(journal.size(), 2u) << journal.dump();
  EXPECT_EQ(journal[0]["transport"], "dtuhid");
  EXPECT_EQ(journal[0]["messageType"], "IndigoKeyboardButtonEvent");
  EXPECT_EQ(journal[0]["usage"], 0x28);
  // The refusal comes from the send and not from the connect: the connection remains usable, and
  // the pan below goes through it.
  try {
    runTask(
        hid->send(SimulatorHIDEvent::tapAt(10, 10), logger, SimulatorHIDDrain::perEvent, DisplaySelection::active()));
    FAIL() << "touched";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(error.is<SimulatorHIDError::TouchUnsupportedOnAppleTV>()) << error.description();
  }
  tv.ctl({"journal-clear"});
  // make gives a point that has to be dereferenced, so the coordinates must be ones it accepts.
  // Here the pan runs from (0, 0) to (1, 1).
  runTask(
      hid->send(SimulatorHIDEvent::pan(*SimulatorTrackpadPoint::make(0, 0), *SimulatorTrackpadPoint::make(1, 1), 2, 0),
                logger, SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  journal = tv.journal();
  std::vector<std::string> phases;
  // Each entry of the pan must have come over Indigo, although the button just before went over
  // DTUHID on the same connection.
  for (const auto& entry : journal) {
    EXPECT_EQ(entry["transport"], "indigo");
    phases.push_back(entry["event"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"began", "changed", "changed", "ended"}));
  runTask(hidCommands(tv.simulator)->disconnect());
}

TEST(HIDEndToEnd, AShutdownDropsTheConnectionAndAConnectAfterRebootNegotiatesAnew) {
  BootedForHID booted("iOS 18.2");
  ASSERT_TRUE(booted.simulator);
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  auto hid = runTask(hidCommands(booted.simulator)->connect());
  // Shows that the connection works before the shutdown, so that the failures below can be put
  // down to the shutdown.
  runTask(
      hid->send(SimulatorHIDEvent::shortKeyPress(4), logger, SimulatorHIDDrain::perEvent, DisplaySelection::active()));
  // The device is shut down by a separate command and not through the library, which has to learn
  // of it from the state change.
  ASSERT_EQ(DeviceSetFixture::vnsim({"shutdown", booted.devices.path(), booted.udid}).status, 0);
  // The set hears the state change on the main queue and closes the connection.
  EXPECT_TRUE(vn::testing::eventually([&] {
    // A send may still succeed until the news arrives, so it is repeated. Only a SimulatorHIDError
    // counts as the refusal waited for; another exception is not caught here.
    try {
      runTask(hid->send(SimulatorHIDEvent::shortKeyPress(4), logger, SimulatorHIDDrain::perEvent,
                        DisplaySelection::active()));
      return false;
    } catch (const SimulatorHIDError&) {
      return true;
    }
  })) << "sends on the old connection fail";
  // Whatever the shutdown still has to tell is heard before the queue is held: the device is
  // another process, and tells it in its own time.
  runTask(sleepFor(0.5));
  // The main queue runs its blocks in order, so the empty one returns only after everything queued
  // before it has run.
  vnp::dispatch::Queue::main().sync([] {});
  // The set's queue is held over the boot, so that the boot's state changes are heard only after
  // the connect that follows it: they are older than that connection, which stays.
  std::promise<void> release;
  // The block keeps the main queue busy until release is set. The future is shared because the
  // block may be copied, and a plain future cannot be. If the test leaves early, destroying the
  // promise also ends the wait.
  vnp::dispatch::Queue::main().async([held = release.get_future().share()] { held.wait(); });
  booted.devices.boot(booted.udid);
  // Runs while the main queue is held, so a connect that needed that queue would never finish.
  auto fresh = runTask(hidCommands(booted.simulator)->connect());
  // The old connection is still held by hid, so the comparison of pointers is sound.
  EXPECT_NE(fresh, hid);
  // The device, another process, reports the boot's state changes in its own time.
  runTask(sleepFor(0.3));
  // The order counts: the queue is freed first, and the empty block then waits until the held
  // state changes are handled. Only after that does the next check tell whether they closed the
  // new connection.
  release.set_value();
  vnp::dispatch::Queue::main().sync([] {});
  EXPECT_EQ(runTask(hidCommands(booted.simulator)->connect()), fresh) << "kept";
  runTask(fresh->send(SimulatorHIDEvent::shortKeyPress(5), logger, SimulatorHIDDrain::perEvent,
                      DisplaySelection::active()));
  // Only the b from the new connection is there: the keys typed before the shutdown did not
  // survive the reboot.
  EXPECT_EQ(booted.input()["text"], "b");
  runTask(hidCommands(booted.simulator)->disconnect());
}

TEST(HIDEndToEnd, TheLegacyRootNegotiatesIndigoAndItsMessagesReachTheDevice) {
  ::setenv("VNSIM_PLATFORM_ROOT", VN_BUILD_DIR "/platform-root-legacy", 1);
  // The platform root is set just above because the device has to be created and booted with it in
  // place. The variable stays set for the rest of the process, so a test that runs later in the
  // same process would get this root too.
  BootedForHID booted("iOS 17.5");
  ASSERT_TRUE(booted.simulator);
  auto defaultLogger = std::make_shared<vn::testing::RecordingLogger>();
  Logger previous = ControlCoreGlobalConfiguration::defaultLogger();
  ControlCoreGlobalConfiguration::setDefaultLogger(defaultLogger);
  // Connects with the recording logger in place, as in the DTUHID test, to catch the line that
  // names the chosen transport.
  auto hid = runTask(hidCommands(booted.simulator)->connect());
  ControlCoreGlobalConfiguration::setDefaultLogger(previous);
  EXPECT_EQ(hid->transport().kind(), SimulatorHIDTransport::Kind::indigo);
  auto lines = defaultLogger->messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Negotiated the indigo HID transport"), lines.end());

  auto sender = std::make_shared<vn::testing::RecordingLogger>();
  runTask(
      hid->send(SimulatorHIDEvent::tapAt(100, 200), sender, SimulatorHIDDrain::onClose, DisplaySelection::active()));
  runTask(
      hid->send(SimulatorHIDEvent::shortKeyPress(4), sender, SimulatorHIDDrain::onClose, DisplaySelection::active()));
  runTask(hid->send(SimulatorHIDEvent::shortButtonPress(SimulatorHIDButton::homeButton), sender,
                    SimulatorHIDDrain::onClose, DisplaySelection::active()));
  auto journal = booted.journal();
  // Tap, key and button make two entries each, 6 in all. The journal was not cleared, so the
  // negotiation itself left nothing in it.
  ASSERT_EQ(journal.size(), 6u) << journal.dump();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(journal[i]["transport"], "indigo");
    // The same fractions as over DTUHID: 200 of 640 and 400 of 1136 pixels. The transport does not
    // change the coordinates.
    EXPECT_DOUBLE_EQ(journal[i]["point"][0].get<double>(), 200.0 / 640);
    EXPECT_DOUBLE_EQ(journal[i]["point"][1].get<double>(), 400.0 / 1136);
  }
  EXPECT_EQ(journal[0]["event"], "start");
  EXPECT_EQ(journal[1]["event"], "end");
  auto input = booted.input();
  EXPECT_EQ(input["text"], "a");
  EXPECT_EQ(input["homePresses"], 1);

  // Only the next message is affected. Its error reaches the caller as the framework's own type
  // and not as a SimulatorHIDError.
  booted.ctl({"indigo.failNext", "1"});
  EXPECT_THROW(runTask(hid->send(SimulatorHIDEvent::shortKeyPress(5), sender, SimulatorHIDDrain::onClose,
                                 DisplaySelection::active())),
               vnp::fnd::Error)
      << "the device's error";
  runTask(
      hid->send(SimulatorHIDEvent::shortKeyPress(6), sender, SimulatorHIDDrain::onClose, DisplaySelection::active()));
  // Key 4 types a, key 5 b and key 6 c. The b is there although its send threw, so an error from a
  // send does not prove that the device missed the key, and sending it again could type it twice.
  EXPECT_EQ(booted.input()["text"], "abc") << "exactly one send failed; the device still took its keys";
  runTask(hidCommands(booted.simulator)->disconnect());
}

}  // namespace
