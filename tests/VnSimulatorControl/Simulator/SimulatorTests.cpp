/*
 * Checks simulators, the set that holds them, and the set's handling of device state changes, all
 * on fake devices and device sets. A simulator reads its facts from its device and is shared:
 * while one is alive, looking up the same device gives the same object. The set finds simulators
 * by identifier, registers for state notifications and tells its delegate of changes. The last
 * tests hold a HID connection open behind a gate to see how closing the set treats a disconnect
 * that cannot finish yet.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/System.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::FakeDeviceSet;
using vn::testing::FakeDeviceType;
using vn::testing::runTask;

// Wraps the lookup with default settings; it may return a simulator that already exists, in which
// case these settings have no effect.
std::shared_ptr<Simulator> intern(const std::shared_ptr<FakeDevice>& device, Logger logger = nullptr) {
  return Simulator::fromSimDevice(device, std::move(logger), SimulatorHIDEventLogging::redacted, {});
}

// The second lookup asks for detailed logging but gets the living simulator, which keeps the
// redacted setting it was made with.
TEST(SimulatorTests, OneLiveSimulatorPerDevice) {
  auto device = std::make_shared<FakeDevice>();
  auto first = intern(device, std::make_shared<vn::testing::RecordingLogger>());
  auto second = Simulator::fromSimDevice(device, nullptr, SimulatorHIDEventLogging::detailed, {1, 1});
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->hidEventLogging(), SimulatorHIDEventLogging::redacted);

  // Once released, the next lookup makes a new simulator from its own arguments.
  std::weak_ptr<Simulator> weak = first;
  first.reset();
  second.reset();
  EXPECT_TRUE(weak.expired());
  // With the old object gone, the same arguments that were ignored before now take effect.
  auto again = Simulator::fromSimDevice(device, nullptr, SimulatorHIDEventLogging::detailed, {});
  EXPECT_EQ(again->hidEventLogging(), SimulatorHIDEventLogging::detailed);
  EXPECT_TRUE(*again == *intern(device));
}

// Uses values at the edges: state 42 is not in the table and reads as Unknown, and the width
// 1640.9 is cut to 1640, not rounded to 1641. The simulator's own product family is unknown here
// even though its configuration says mac, so the two come from different sources.
TEST(SimulatorTests, ReadsItsFactsFromTheDevice) {
  auto device = std::make_shared<FakeDevice>(
      "My Phone", 42, std::make_shared<FakeDeviceType>("mac.type", "Mac", 5, vnp::cs::ScreenSize{1640.9, 2360}, 2));
  auto simulator = intern(device);
  EXPECT_EQ(simulator->udid(), device->UDID().UUIDString());
  EXPECT_EQ(simulator->state(), TargetState::unknown);
  EXPECT_EQ(simulator->stateString(), "Unknown");
  EXPECT_EQ(simulator->architectures(), std::vector<Architecture>{Architecture::arm64()});
  EXPECT_EQ(simulator->productFamily(), ProductFamily::unknown);
  EXPECT_EQ(simulator->configuration().device.family, ProductFamily::mac);
  EXPECT_EQ(simulator->auxillaryDirectory(), "/data/device/vnsimulatorcontrol");
  EXPECT_EQ(simulator->replacementMapping(), (std::map<std::string, std::string>{{"%%SIM_ROOT%%", "/data/device"}}));
  ASSERT_TRUE(simulator->screenInfo().has_value());
  EXPECT_EQ(simulator->screenInfo()->widthPixels, 1640u);
  EXPECT_EQ(simulator->description(), simulator->udid() + " | My Phone | Unknown | Mac | OS 'iOS 18.2' ");
  EXPECT_EQ(runTask(simulator->runtimeRootDirectory()), "/runtime");
  EXPECT_EQ(simulator->coreSimulatorLogsDirectory(),
            vnp::fnd::homeDirectory() + "/Library/Logs/CoreSimulator/" + simulator->udid());
  // The device changes under a living simulator with no notification sent; the new state shows at
  // once because it is read from the device on each call and not stored.
  device->state_ = 3;
  EXPECT_EQ(simulator->state(), TargetState::booted);
}

TEST(SimulatorTests, CommandObjectsAreAtHand) {
  auto simulator = intern(std::make_shared<FakeDevice>());
  EXPECT_NE(simulator->lifecycle(), nullptr);
  EXPECT_NE(simulator->power(), nullptr);
  // Two calls must give the same cache object, or command objects put in it would be lost between
  // uses.
  EXPECT_EQ(&simulator->commandCache(), &simulator->commandCache());
}

// The default set is recognised by its path under the home directory. A device in that set and a
// device in no set both answer nullopt, so the answer alone does not tell them apart.
TEST(SimulatorTests, OnlyACustomSetHasACustomSetPath) {
  auto defaultSet =
      std::make_shared<FakeDeviceSet>(vnp::fnd::homeDirectory() + "/Library/Developer/CoreSimulator/Devices");
  auto custom = std::make_shared<FakeDeviceSet>("/sets/custom");
  auto inDefault = intern(defaultSet->add(std::make_shared<FakeDevice>()));
  auto inCustom = intern(custom->add(std::make_shared<FakeDevice>()));
  auto inNone = intern(std::make_shared<FakeDevice>());
  EXPECT_EQ(inDefault->customDeviceSetPath(), std::nullopt);
  EXPECT_EQ(inCustom->customDeviceSetPath(), "/sets/custom");
  EXPECT_EQ(inNone->customDeviceSetPath(), std::nullopt);
}

// Two kinds of absence are kept apart: a key that was not requested stays unset, while one that
// was requested but cannot be answered is set to Unsupported. An empty list of displays counts as
// a successful read.
TEST(SimulatorTests, DetailsAnswerOnlyTheRequestedKeys) {
  auto simulator = intern(std::make_shared<FakeDevice>());
  TargetDetails diagnostics = runTask(simulator->details({TargetDetailKey::diagnostics}));
  ASSERT_TRUE(diagnostics.diagnostics.has_value());
  EXPECT_TRUE(std::holds_alternative<TargetDetail<vnp::cf::Dict>::Unsupported>(diagnostics.diagnostics->value()));
  EXPECT_FALSE(diagnostics.displays.has_value());

  TargetDetails displays = runTask(simulator->details({TargetDetailKey::displays}));
  ASSERT_TRUE(displays.displays.has_value());
  const auto* read =
      std::get_if<TargetDetail<std::vector<TargetDisplayDescription>>::Read>(&displays.displays->value());
  // Stops the test if the displays were not read, as the next line dereferences the pointer.
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->value.empty());
}

// Installs the fake frameworks before the set is made, because the set's configuration refers to
// them.
std::shared_ptr<SimulatorSet> makeSet(std::shared_ptr<FakeDeviceSet> deviceSet) {
  auto& fake = vn::testing::FakeCoreSimulator::install();
  return SimulatorSet::make(
      SimulatorControlConfiguration("/sets/test", nullptr, SimulatorHIDEventLogging::detailed, {}, fake.frameworks),
      std::move(deviceSet), nullptr, nullptr);
}

// Lookup ignores letter case but skips unavailable devices, and a text that is no identifier gives
// null, just as an unknown identifier does. The list of simulators leaves out the unavailable
// device too.
TEST(SimulatorSetTests, FindsAvailableDevicesByUDIDInEitherCase) {
  auto deviceSet = std::make_shared<FakeDeviceSet>();
  auto device = deviceSet->add(std::make_shared<FakeDevice>());
  auto hidden = deviceSet->add(std::make_shared<FakeDevice>());
  hidden->available_ = false;
  auto set = makeSet(deviceSet);

  std::string udid = device->UDID().UUIDString();
  std::string lower = udid;
  // std::tolower is defined only for values of unsigned char and EOF, so the character is
  // converted first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = set->simulator(lower);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, set->simulator(udid));
  EXPECT_EQ(found->hidEventLogging(), SimulatorHIDEventLogging::detailed);
  EXPECT_EQ(set->simulator("not-a-uuid"), nullptr);
  EXPECT_EQ(set->simulator(hidden->UDID().UUIDString()), nullptr);
  EXPECT_EQ(set->simulator(vnp::fnd::UUID().UUIDString()), nullptr);
  EXPECT_EQ(set->allSimulators(), (std::vector<std::shared_ptr<Simulator>>{found}));
  EXPECT_EQ(set->description(), "[" + found->description() + "]");
}

// The devices are added as B, then A, so a list in order of insertion would fail.
TEST(SimulatorSetTests, ListsSimulatorsInTargetOrder) {
  auto deviceSet = std::make_shared<FakeDeviceSet>();
  auto booted = deviceSet->add(std::make_shared<FakeDevice>("B", 3));
  auto shutdown = deviceSet->add(std::make_shared<FakeDevice>("A", 1));
  auto set = makeSet(deviceSet);
  std::vector<std::shared_ptr<Simulator>> all = set->allSimulators();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->name(), "A");
  EXPECT_EQ(all[1]->name(), "B");
}

// Collects the updates a set reports and lets a test block until enough have come. The callback
// and the waiting test may be on different threads, so both use the same mutex.
class RecordingDelegate : public TargetSetDelegate {
 public:
  void targetAdded(std::shared_ptr<TargetInfo>, TargetSet&) override {}
  void targetRemoved(std::shared_ptr<TargetInfo>, TargetSet&) override {}
  void targetUpdated(std::shared_ptr<TargetInfo> target, TargetSet&) override {
    std::lock_guard lock(mutex);
    updated.push_back(target);
    changed.notify_all();
  }
  // Returns a copy made under the lock. After 60 seconds it returns whatever has arrived, possibly
  // fewer than count, so callers have to check the size themselves.
  std::vector<std::shared_ptr<TargetInfo>> waitForUpdates(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return updated.size() >= count; });
    return updated;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<TargetInfo>> updated;
};

// The first post names a device but carries no state, and the second change belongs to an
// unavailable device. Only the third qualifies, so one update in the list means the other two were
// passed over.
TEST(SimulatorSetTests, TellsTheDelegateOfStateChangesOfItsAvailableDevices) {
  vn::testing::serveMainQueue();
  auto deviceSet = std::make_shared<FakeDeviceSet>();
  auto device = deviceSet->add(std::make_shared<FakeDevice>());
  auto other = deviceSet->add(std::make_shared<FakeDevice>());
  auto hidden = deviceSet->add(std::make_shared<FakeDevice>());
  hidden->available_ = false;
  auto set = makeSet(deviceSet);
  auto delegate = std::make_shared<RecordingDelegate>();
  set->setDelegate(delegate);
  EXPECT_EQ(set->delegate(), delegate);

  // Notifications reach the handler in order: only the last one qualifies.
  deviceSet->notifier_->post(
      vnp::cs::NotificationInfo{{vnp::cs::kNotificationDeviceKey, std::shared_ptr<vnp::objc::Object>(other)}});
  deviceSet->changeState(hidden, 3);
  deviceSet->changeState(device, 3);
  std::vector<std::shared_ptr<TargetInfo>> updated = delegate->waitForUpdates(1);
  ASSERT_EQ(updated.size(), 1u);
  // The delegate is given the same shared simulator that a lookup in the set returns.
  EXPECT_EQ(updated[0], set->simulator(device->UDID().UUIDString()));
}

TEST(SimulatorSetTests, StopsObservingWhenItGoesAway) {
  auto deviceSet = std::make_shared<FakeDeviceSet>();
  auto set = makeSet(deviceSet);
  EXPECT_EQ(deviceSet->notifier_->registrationCount(), 1u);
  // This is the last reference to the set, so its destructor has to remove the handler; left in
  // place, it could be called for a set that no longer exists.
  set.reset();
  EXPECT_EQ(deviceSet->notifier_->registrationCount(), 0u);
}

// A HID connection attempt that ends (with no connection) only once the gate opens; the
// disconnect of a state change waits for it.
Task<std::shared_ptr<SimulatorHID>> connectionBehind(std::shared_ptr<AsyncEvent<void>> gate,
                                                     std::shared_ptr<std::atomic<bool>> started) {
  // Set before the wait, so that a test can tell when the attempt is truly under way.
  started->store(true);
  // A cancelled attempt stays here as well, so nothing but the gate can end it; this is what makes
  // a disconnect hang for as long as a test needs.
  co_await gate->waitIgnoringCancellation();
  co_return nullptr;
}

// The co_return after the throw is never reached but makes this a coroutine. Without it the
// exception would leave the call itself instead of surfacing when the task is awaited.
Task<std::shared_ptr<SimulatorDTUHIDConnection>> noVendorService() {
  throw std::runtime_error("no vendor-defined service");
  co_return nullptr;
}

// A set with one booted device whose HID connection is held at a gate. The members with
// initialisers exist before the constructor body runs, which is why the body can already use the
// device set, delegate, logger and gate.
struct GatedHIDSet {
  GatedHIDSet() {
    vn::testing::serveMainQueue();
    device = deviceSet->add(std::make_shared<FakeDevice>("gated", 3));
    auto& fake = vn::testing::FakeCoreSimulator::install();
    set = SimulatorSet::make(
        SimulatorControlConfiguration("/sets/test", nullptr, SimulatorHIDEventLogging::redacted, {}, fake.frameworks),
        deviceSet, delegate, logger);
    simulator = set->simulator(device->UDID().UUIDString());
    // Puts the HID commands into the simulator's cache before anything asks for them, so that the
    // connect started below uses the gated connection and not a real one.
    simulator->commandCache().resolve<std::shared_ptr<SimulatorHIDCommands>>([this] {
      return std::make_shared<SimulatorHIDCommands>(
          [gate = gate, started = started] { return connectionBehind(gate, started); }, nullptr,
          SimulatorVendorHIDTransport::create([] { return noVendorService(); }));
    });
  }
  // Opens the gate even when a test stops early, since the attempt ignores cancellation and would
  // otherwise stay suspended.
  ~GatedHIDSet() { gate->happen(); }

  // Input on its way when the device shuts down: the set starts a disconnect that waits for it.
  void shutDownDuringAConnection() {
    attempt = spawn(Strand(), hidCommands(simulator)->connect());
    // The change to shut down must come after the connection has started; otherwise there would be
    // nothing for the disconnect to wait for.
    ASSERT_TRUE(vn::testing::eventually([&] { return started->load(); }));
    deviceSet->changeState(device, 1);
    // The update shows that the set has received the change before the test goes on to close it.
    ASSERT_EQ(delegate->waitForUpdates(1).size(), 1u);
  }

  std::shared_ptr<FakeDeviceSet> deviceSet = std::make_shared<FakeDeviceSet>();
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<vn::testing::RecordingLogger> logger = std::make_shared<vn::testing::RecordingLogger>();
  std::shared_ptr<SimulatorSet> set;
  std::shared_ptr<Simulator> simulator;
  std::shared_ptr<AsyncEvent<void>> gate = std::make_shared<AsyncEvent<void>>();
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
  // Empty until the connection is started; the handle is kept so that a test can later collect the
  // attempt's result.
  std::optional<TaskHandle<std::shared_ptr<SimulatorHID>>> attempt;
};

// Closing has to do two things in order: stop listening for state changes, then wait for the
// disconnects they started. The test catches it between the two, then opens the gate and lets it
// finish.
TEST(SimulatorSetTests, CloseAwaitsTheHIDDisconnectsOfStateChanges) {
  GatedHIDSet fixture;
  fixture.shutDownDuringAConnection();
  auto closing = spawn(Strand(), fixture.set->close());
  // Once it stops following state changes, the close waits for the disconnect, held at its gate.
  ASSERT_TRUE(vn::testing::eventually([&] { return fixture.deviceSet->notifier_->registrationCount() == 0; }));
  // The registration is already gone but the gate is still shut, so a finished close here would
  // mean that it had not waited.
  EXPECT_FALSE(closing.isFinished());

  fixture.gate->happen();
  runTask(closing.value());
  // The attempt ends normally with no connection, as it was written to, and not with a
  // cancellation error.
  EXPECT_EQ(runTask(fixture.attempt->value()), nullptr);
  EXPECT_EQ(fixture.deviceSet->notifier_->registrationCount(), 0u);
  // An empty log shows that the close ended because the disconnect did, not because it ran out of
  // time.
  EXPECT_EQ(fixture.logger->messages(), std::vector<std::string>{});
}

TEST(SimulatorSetTests, CloseGivesUpOnADisconnectAfterItsTimeOut) {
  GatedHIDSet fixture;
  fixture.shutDownDuringAConnection();
  // The gate stays shut throughout, so the close can return only through its limit of 0.2 seconds.
  // The fixture's destructor opens the gate afterwards.
  runTask(fixture.set->close(0.2));
  EXPECT_EQ(fixture.logger->messages(),
            std::vector<std::string>{"Timed out after 0.2 seconds waiting for the HID disconnects of the device "
                                     "set's state changes; cancelling those still running"});
}

}  // namespace
