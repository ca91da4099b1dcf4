// Operations on fakes: the first-come lease under cancellation, binding and clamping to a display,
// owed releases after a failure, and a display change failing the rest of the operation.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/HID/SimulatorHIDOperation.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::FakeDisplayCommands;
using vn::testing::reportOf;
using vn::testing::runTask;
using vn::testing::testDisplay;
using Event = SimulatorHIDEvent;
using enum SimulatorHIDDirection;

// Keeps what it is given; fails the delivery with the given number (from 1).
class RecordingSink final : public SimulatorHIDOperationSink {
 public:
  // Zero never matches, because the count is at least 1 by the time it is compared. Set it before
  // the first delivery, since writing it takes no lock.
  int failAt = 0;

  Task<void> deliver(Event event, std::optional<RoutedDisplay<DigitizerRoute>> display) override {
    std::lock_guard guard(mutex_);
    // Counted before the check, so a failed delivery uses up its number and is not recorded, and
    // the deliveries after it succeed. The lock is never held across a suspension, as the body has
    // no co_await.
    ++deliveries_;
    if (deliveries_ == failAt) throw std::runtime_error("delivery failed");
    events_.push_back(event);
    co_return;
  }
  Task<void> flush() override {
    std::lock_guard guard(mutex_);
    ++flushes_;
    co_return;
  }
  std::vector<Event> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }
  int flushes() {
    std::lock_guard guard(mutex_);
    return flushes_;
  }

 private:
  std::mutex mutex_;
  int deliveries_ = 0;
  int flushes_ = 0;
  std::vector<Event> events_;
};

SimulatorDisplay display300x600(SimulatorDisplayRotation rotation) {
  auto display = testDisplay("A", SimulatorDisplayActivity::active, true, rotation);
  // The tests expect half these sizes as point bounds, 150 by 300, with the sides exchanged when
  // the display is turned clockwise.
  display.bounds = vnp::cg::CGRectMake(0, 0, 300, 600);
  return display;
}

// Parameters are taken by value so that the coroutine frame keeps the operation alive. If finish
// throws, the deliveries are lost with it.
Task<std::vector<SimulatorHIDDelivery>> sendAndFinish(std::shared_ptr<SimulatorHIDOperation> operation, Event event) {
  auto deliveries = co_await operation->send(event);
  co_await operation->finish(true);
  co_return deliveries;
}

TEST(SimulatorHIDOperation, ClampsTouchesToTheBoundDisplaysPointBounds) {
  struct Case {
    SimulatorDisplayRotation rotation;
    Event delivered;
    vnp::cg::CGSize bounds;
  };
  // The requested (-5, 400) is moved to the nearest point inside: x rises to 0, and y falls to 300
  // upright or to 150 when turned, where the height is 150.
  const Case cases[] = {
      {SimulatorDisplayRotation::upright, Event::Touch{down, 0, 300, SimulatorHIDEdge::none}, {150, 300}},
      {SimulatorDisplayRotation::clockwise, Event::Touch{down, 0, 150, SimulatorHIDEdge::none}, {300, 150}},
  };
  for (const auto& c : cases) {
    auto displays = FakeDisplayCommands::make({reportOf({display300x600(c.rotation)})});
    auto sink = std::make_shared<RecordingSink>();
    auto operation = SimulatorHIDOperation::create(displays, DisplaySelection::active(), sink);
    const Event requested = Event::touch(down, -5, 400);
    auto deliveries = runTask(sendAndFinish(operation, requested));
    ASSERT_EQ(deliveries.size(), 1u);
    // The caller learns the requested touch, the delivered one and the bounds, while the sink sees
    // only the clamped touch.
    EXPECT_EQ(deliveries[0], (SimulatorHIDDelivery{SimulatorHIDDelivery::Clamped{requested, c.delivered, c.bounds}}));
    EXPECT_EQ(sink->events(), std::vector<Event>{c.delivered});
    EXPECT_EQ(sink->flushes(), 1);
  }
}

TEST(SimulatorHIDOperation, WithoutDisplayCommandsTouchesGoUnchangedButNeverNonFinite) {
  auto sink = std::make_shared<RecordingSink>();
  auto operation = SimulatorHIDOperation::create(nullptr, DisplaySelection::active(), sink);
  // With no display there are no bounds to clamp to, so even a point a billion out passes as it
  // is.
  const Event far = Event::touch(down, -1e9, 1e9);
  auto deliveries = runTask(operation->send(far));
  EXPECT_EQ(deliveries, std::vector<SimulatorHIDDelivery>{{SimulatorHIDDelivery::Unchanged{far}}});
  try {
    // Not-a-number is refused even without bounds, before anything reaches the sink.
    runTask(operation->send(Event::touch(up, std::nan(""), 0)));
    FAIL() << "sent";
  } catch (const SimulatorDisplayInteractionError& error) {
    EXPECT_TRUE(std::holds_alternative<SimulatorDisplayInteractionError::NonFinitePoint>(error.value()));
  }
  EXPECT_EQ(sink->events().size(), 1u) << "nothing of the refused touch was delivered";
  runTask(operation->finish(false));
  EXPECT_EQ(sink->flushes(), 0) << "finish(flushing: false) never flushes";
}

TEST(SimulatorHIDOperation, AFailureAfterATouchDownLiftsTheFingerAndFlushes) {
  auto displays = FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})});
  auto sink = std::make_shared<RecordingSink>();
  // The third delivery is the key press, so both touch downs have gone out and the finger is still
  // owed its release.
  sink->failAt = 3;
  auto operation = SimulatorHIDOperation::create(displays, DisplaySelection::active(), sink);
  const Event gesture =
      Event::Composite{{Event::touch(down, 10, 10), Event::touch(down, 500, 20), Event::Keyboard{down, 4}}};
  EXPECT_THROW(runTask(operation->send(gesture)), std::runtime_error);
  // cleanup() makes the fourth delivery, which the sink accepts. Two downs without an up between
  // them owe a single up, at (150, 20), where the x of 500 was clamped, and not at the requested
  // point.
  auto errors = runTask(operation->cleanup());
  EXPECT_TRUE(errors.empty());
  const std::vector<Event> expected{Event::touch(down, 10, 10), Event::touch(down, 150, 20), Event::touch(up, 150, 20)};
  EXPECT_EQ(sink->events(), expected) << "one release, at the last clamped point";
  EXPECT_EQ(sink->flushes(), 1);
}

TEST(SimulatorHIDOperation, ADisplayChangeAfterBindingFailsTheNextTouchAndFinish) {
  auto displays = FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})});
  auto sink = std::make_shared<RecordingSink>();
  auto operation = SimulatorHIDOperation::create(displays, DisplaySelection::active(), sink);
  runTask(operation->send(Event::touch(down, 10, 10)));
  displays->script({reportOf({display300x600(SimulatorDisplayRotation::clockwise)})});
  // Leaves time for the changed report to be noticed before the next send.
  runTask(sleepFor(0.5));
  // Gives false both when nothing is thrown and when another display error is; other exception
  // types pass through and fail the test.
  auto isChanged = [](auto call) {
    try {
      call();
    } catch (const SimulatorDisplayError& error) {
      return std::holds_alternative<SimulatorDisplayError::Changed>(error.value());
    }
    return false;
  };
  EXPECT_TRUE(isChanged([&] { runTask(operation->send(Event::touch(up, 10, 10))); }));
  // A key needs no display of its own, yet it fails too: once the bound display has changed, the
  // rest of the operation is refused.
  EXPECT_TRUE(isChanged([&] { runTask(operation->send(Event::Keyboard{down, 4})); }));
  EXPECT_TRUE(isChanged([&] { runTask(operation->finish(true)); }));
  EXPECT_EQ(sink->events().size(), 1u);
}

TEST(SimulatorHIDOperation, AnOperationOfKeysNeverResolvesADisplay) {
  auto displays = FakeDisplayCommands::make({reportOf({display300x600(SimulatorDisplayRotation::upright)})});
  auto operation =
      SimulatorHIDOperation::create(displays, DisplaySelection::active(), std::make_shared<RecordingSink>());
  runTask(sendAndFinish(operation, Event::shortKeyPress(4)));
  EXPECT_FALSE(operation->hasResolvedDisplay());
  // Neither creating the operation nor sending and finishing keys may read the displays.
  EXPECT_EQ(displays->reads(), 0);
}

// Takes the lease, notes its name, and holds the lease until `letGo` happens.
Task<void> holder(std::shared_ptr<SimulatorHIDOperationLease> lease, std::string name,
                  std::shared_ptr<std::vector<std::string>> order, std::shared_ptr<AsyncEvent<>> letGo) {
  co_await lease->withLease([](std::string name, std::shared_ptr<std::vector<std::string>> order,
                               std::shared_ptr<AsyncEvent<>> letGo) -> Task<void> {
    order->push_back(name);
    // A null event means the lease is given back straight after the name is noted.
    if (letGo) co_await letGo->wait();
  }(name, order, letGo));
}

TEST(SimulatorHIDOperationLease, WaitersGetTheLeaseInTheirOrderAndACancelledOneLeavesTheQueue) {
  auto lease = SimulatorHIDOperationLease::create();
  auto order = std::make_shared<std::vector<std::string>>();
  auto letGo = std::make_shared<AsyncEvent<>>();
  const Strand strand;
  auto first = spawn(strand, holder(lease, "first", order, letGo));
  // Lets "first" take the lease before the others are spawned.
  runTask(sleepFor(0.05));
  std::vector<TaskHandle<void>> waiters;
  for (const char* name : {"a", "b", "c"}) {
    waiters.push_back(spawn(strand, holder(lease, name, order, nullptr)));
    // The pause lets each task join the queue before the next, which the expected order relies on.
    runTask(sleepFor(0.02));
  }
  EXPECT_EQ(lease->waiting(), 3u);
  waiters[1].cancel();
  runTask(sleepFor(0.05));
  EXPECT_EQ(lease->waiting(), 2u) << "the cancelled waiter left the queue";
  // The lease is let go only after the cancellation, so "b" cannot be served first.
  letGo->happen();
  runTask(first.value());
  runTask(waiters[0].value());
  runTask(waiters[2].value());
  EXPECT_THROW(runTask(waiters[1].value()), std::exception);
  EXPECT_EQ(*order, (std::vector<std::string>{"first", "a", "c"}));
  EXPECT_FALSE(lease->isInUse());
}

}  // namespace
