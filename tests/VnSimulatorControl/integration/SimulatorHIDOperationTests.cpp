// Operations over a DTUHID digitizer on a socket and fake display commands: binding and clamping to
// a display, owed releases after a failure, and a display change failing the rest of the operation.
#include <gtest/gtest.h>

#include <cmath>

#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDOperation.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/VnSimulatorControl/integration/DigitizerService.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::FakeDisplayCommands;
using vn::testing::reportOf;
using vn::testing::runTask;
using vn::testing::testDisplay;
using Event = SimulatorHIDEvent;
using enum SimulatorHIDDirection;

// An operation over its own digitizer; what it handed on is read from the log.
struct Operation : vn::testing::Digitizer {
  // Created from the transport and logger of the base, which C++ constructs before this member and
  // destroys after it.
  std::shared_ptr<SimulatorHIDOperation> operation;

  // A null displays pointer is allowed and means that touches have no bounds to be clamped to.
  explicit Operation(std::shared_ptr<DisplayCommands> displays, DisplaySelection selection = DisplaySelection::active())
      : operation(SimulatorHIDOperation::create(std::move(displays), std::move(selection), transport, logger,
                                                SimulatorHIDEventLogging::detailed)) {}

  // Lists what was handed on, not what the digitizer accepted: a refused trackpad sample still has
  // its line here, though generations().sent does not count it.
  std::vector<std::string> sent() const { return logger->messages(); }
  // The generation the last flush reached, not a number of flushes: one flush after three sent
  // events gives 3, and 0 means that none took place.
  std::int64_t flushed() const { return dtuhid->generations().drained; }
};

// Builds the expected log from events at the same detail level the operation logs with, so tests
// compare events and not hand-written text.
std::vector<std::string> sending(const std::vector<Event>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events)
    lines.push_back("Sending " + event.logDescription(SimulatorHIDEventLogging::detailed));
  return lines;
}

// The touch limits seen in the tests are half of this size: 150 x 300 upright and, with the sides
// swapped, 300 x 150 when turned clockwise.
SimulatorDisplay display300x600(SimulatorDisplayRotation rotation) {
  auto display = testDisplay("A", SimulatorDisplayActivity::active, true, rotation);
  display.bounds = vnp::cg::CGRectMake(0, 0, 300, 600);
  return display;
}

// Both parameters are taken by value so that they live in the coroutine's frame across its
// suspensions. The deliveries are returned only if the finishing flush succeeds as well.
Task<std::vector<SimulatorHIDDelivery>> sendAndFinish(std::shared_ptr<SimulatorHIDOperation> operation, Event event) {
  auto deliveries = co_await operation->send(event);
  co_await operation->finish(true);
  co_return deliveries;
}

// The same request at (-5, 400) lands at (0, 300) upright and at (0, 150) clockwise. The far edge
// itself is a permitted coordinate.
TEST(SimulatorHIDOperation, ClampsTouchesToTheBoundDisplaysPointBounds) {
  struct Case {
    SimulatorDisplayRotation rotation;
    Event delivered;
    vnp::cg::CGSize bounds;
  };
  const Case cases[] = {
      {SimulatorDisplayRotation::upright, Event::Touch{down, 0, 300, SimulatorHIDEdge::none}, {150, 300}},
      {SimulatorDisplayRotation::clockwise, Event::Touch{down, 0, 150, SimulatorHIDEdge::none}, {300, 150}},
  };
  for (const auto& c : cases) {
    // Each case gets a new operation, since one that is bound to a display fails when that display
    // changes, and the log and generations start from nothing.
    Operation run(FakeDisplayCommands::make({reportOf({display300x600(c.rotation)})}));
    const Event requested = Event::touch(down, -5, 400);
    auto deliveries = runTask(sendAndFinish(run.operation, requested));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], (SimulatorHIDDelivery{SimulatorHIDDelivery::Clamped{requested, c.delivered, c.bounds}}));
    EXPECT_EQ(run.sent(), sending({c.delivered}));
    EXPECT_EQ(run.flushed(), 1);
  }
}

// With no display there is no range to enforce, so even a coordinate of a billion passes. NaN and
// infinity are refused regardless, and a refusal leaves the operation usable: finish still
// succeeds.
TEST(SimulatorHIDOperation, WithoutDisplayCommandsTouchesGoUnchangedButNeverNonFinite) {
  Operation run(nullptr);
  const Event far = Event::touch(down, -1e9, 1e9);
  auto deliveries = runTask(run.operation->send(far));
  EXPECT_EQ(deliveries, std::vector<SimulatorHIDDelivery>{{SimulatorHIDDelivery::Unchanged{far}}});
  for (const Event& refused : {Event::touch(up, std::nan(""), 0), Event::touch(up, 0, INFINITY)}) {
    try {
      runTask(run.operation->send(refused));
      ADD_FAILURE() << "sent " << refused.logDescription(SimulatorHIDEventLogging::detailed);
    } catch (const SimulatorDisplayInteractionError& error) {
      // An exception of another type is not caught here and fails the test by itself.
      EXPECT_TRUE(std::holds_alternative<SimulatorDisplayInteractionError::NonFinitePoint>(error.value()));
    }
  }
  EXPECT_EQ(run.sent(), sending({far})) << "nothing of the refused touches was handed on";
  EXPECT_EQ(run.dtuhid->generations().sent, 1);
  runTask(run.operation->finish(false));
  EXPECT_EQ(run.flushed(), 0) << "finish(flushing: false) never flushes";
}

// The second down at (500, 20) is clamped to (150, 20), and the release must use that point, since
// it is where the finger really is. The two downs owe a single release.
TEST(SimulatorHIDOperation, AFailureAfterATouchDownLiftsTheFingerAndFlushes) {
  Operation run(FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})}));
  // The digitizer refuses a trackpad sample.
  const Event trackpad = Event::Trackpad{SimulatorTrackpadPhase::began, *SimulatorTrackpadPoint::make(0, 0)};
  const Event gesture = Event::Composite{{Event::touch(down, 10, 10), Event::touch(down, 500, 20), trackpad}};
  // The failing send does not lift the finger itself. The release and the flush come from
  // cleanup(), which hands its errors back as a list.
  EXPECT_THROW(runTask(run.operation->send(gesture)), SimulatorHIDError);
  auto errors = runTask(run.operation->cleanup());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(run.sent(),
            sending({Event::touch(down, 10, 10), Event::touch(down, 150, 20), trackpad, Event::touch(up, 150, 20)}))
      << "one release, at the last clamped point";
  // Two downs and one release; the refused trackpad sample has a log line but no generation.
  EXPECT_EQ(run.dtuhid->generations().sent, 3);
  EXPECT_EQ(run.flushed(), 3);
}

// Binding comes before the touch is handed on, so a failure there leaves no finger down, and
// cleanup has nothing to release or flush.
TEST(SimulatorHIDOperation, ATouchBoundToTheMainDisplayFailsAtBindingAndOwesNothing) {
  Operation run(FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})}),
                DisplaySelection::main());
  EXPECT_THROW(runTask(run.operation->send(Event::touch(down, 10, 10))), SimulatorDisplayInteractionError);
  EXPECT_TRUE(runTask(run.operation->cleanup()).empty());
  EXPECT_EQ(run.sent(), std::vector<std::string>{}) << "no touch, and no release for it";
  EXPECT_EQ(run.flushed(), 0);
}

TEST(SimulatorHIDOperation, ADisplayChangeAfterBindingFailsTheNextTouchAndFinish) {
  auto displays = FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})});
  Operation run(displays);
  auto operation = run.operation;
  runTask(operation->send(Event::touch(down, 10, 10)));
  // The bounds stay the same and only the rotation differs, which is already enough to count as a
  // change.
  displays->script({reportOf({display300x600(SimulatorDisplayRotation::clockwise)})});
  // The change is noticed in the background. Without this wait the next touch could go out before
  // the failure is recorded.
  ASSERT_TRUE(vn::testing::eventually([&] { return operation->observedFailure() != nullptr; }))
      << "the watch saw the change";
  // True only for a display error holding Changed. A call that succeeds, or a display error of
  // another kind, gives false.
  auto isChanged = [](auto call) {
    try {
      call();
    } catch (const SimulatorDisplayError& error) {
      return std::holds_alternative<SimulatorDisplayError::Changed>(error.value());
    }
    return false;
  };
  EXPECT_TRUE(isChanged([&] { runTask(operation->send(Event::touch(up, 10, 10))); }));
  // A key needs no display, yet it fails too: once bound, the whole operation ends with the
  // change.
  EXPECT_TRUE(isChanged([&] { runTask(operation->send(Event::Keyboard{down, 4})); }));
  EXPECT_TRUE(isChanged([&] { runTask(operation->finish(true)); }));
  EXPECT_EQ(run.sent(), sending({Event::touch(down, 10, 10)}));
}

// The stream's framebuffer keeps a follow of the display configuration alive, fed by pushes.
TEST(SimulatorHIDOperation, WhilePushesFollowTheDisplayATouchReadsNoReport) {
  auto displays = FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})});
  displays->pushesUnavailable(nullptr);
  // Nothing reads this variable, but its scope spans both operations below, which depend on the
  // follow.
  auto following = displays->followConfigurations();
  ASSERT_TRUE(vn::testing::eventually([&] { return displays->followedDisplay().has_value(); }));
  // Taken once the follow has its first display, so reads made while it started do not count
  // against the touch.
  const int reads = displays->reads();
  Operation run(displays);
  auto deliveries = runTask(sendAndFinish(run.operation, Event::touch(down, -5, 400)));
  EXPECT_EQ(deliveries, (std::vector<SimulatorHIDDelivery>{{SimulatorHIDDelivery::Clamped{
                            Event::touch(down, -5, 400), Event::touch(down, 0, 300), {150, 300}}}}));
  EXPECT_EQ(displays->reads(), reads);

  // A pushed change after binding fails the rest of the operation, as the watch would have.
  Operation changed(displays);
  runTask(changed.operation->send(Event::touch(down, 10, 10)));
  // The push arrives asynchronously. Waiting for a generation above the one seen after binding
  // ensures that the key below is sent after the change.
  const auto bound = displays->configurationTracker().latest()->generation;
  displays->pushes()->yield(reportOf({display300x600(SimulatorDisplayRotation::clockwise)}));
  ASSERT_TRUE(vn::testing::eventually([&] { return displays->configurationTracker().latest()->generation > bound; }));
  EXPECT_THROW(runTask(changed.operation->send(Event::Keyboard{down, 4})), SimulatorDisplayError);
  EXPECT_THROW(runTask(changed.operation->finish(true)), SimulatorDisplayError);
  EXPECT_EQ(changed.sent(), sending({Event::touch(down, 10, 10)}));
}

// Display lookup is put off until an event needs it, so neither the key press nor the flushing
// finish causes a read.
TEST(SimulatorHIDOperation, AnOperationOfKeysNeverResolvesADisplay) {
  auto displays = FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})});
  Operation run(displays);
  runTask(sendAndFinish(run.operation, Event::shortKeyPress(4)));
  EXPECT_FALSE(run.operation->hasResolvedDisplay());
  EXPECT_EQ(displays->reads(), 0);
}

}  // namespace
