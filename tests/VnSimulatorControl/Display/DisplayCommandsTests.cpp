/*
 * Drives the display commands through FakeDisplayCommands, which answers reads from a script of
 * reports and counts them. The tests cover settling on one active display, validating a display
 * bound earlier, and finding its touchscreen and accessibility identifiers with a cache in
 * between. They then follow configuration changes through pushes or polling, and finally describe
 * the displays for output. Counting reads is as important as the results, because it shows when
 * the code waited, polled or used what it already knew. Following runs in a task of its own, so
 * those tests synchronise through streams, a manual clock or `eventually`.
 */
#include <gtest/gtest.h>

#include <limits>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteraction.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::eventually;
using vn::testing::FakeDisplayCommands;
using vn::testing::reportOf;
using vn::testing::runTask;
using vn::testing::testDisplay;
using A = SimulatorDisplayActivity;
using Resolution = SimulatorDisplayResolution;
using Target = RoutedDisplay<NoRoute>;

// Turns the outcome of a call into text: the description of an E, a marked text for another
// std::exception, or a fixed text when nothing is thrown. A mismatch is then readable in the test
// output instead of ending the test. The handler for E comes first, because the general one would
// also catch an E derived from std::exception.
template <class E, class F>
std::string thrownText(F&& call) {
  try {
    call();
  } catch (const E& error) {
    return error.description();
  } catch (const std::exception& other) {
    return std::string("another error: ") + other.what();
  }
  return "(nothing thrown)";
}

const auto kTransition = SimulatorDisplayReport::transitioning(std::nullopt);

TEST(DisplayCommandsTests, ResolveWaitsOutTransitionsAndUndecidedLayoutsUntilTheDeadline) {
  const auto a = testDisplay("A");
  const auto b = testDisplay("B");
  const auto unlit = testDisplay("B", A::inactive);

  // Every read a transition: reads until the settling's time-out, then the transition itself.
  auto moving = FakeDisplayCommands::make({kTransition});
  EXPECT_EQ(runTask(moving->resolveDisplay()), Resolution::transitioning());
  EXPECT_GE(moving->reads(), 3) << "read again every interval";
  // 300 / 20 gives 15 intervals, and the 2 leaves room for the reads at both ends, so at most 17.
  // A slow machine reads less often, which is why the lower bound is just 3.
  EXPECT_LE(moving->reads(), 300 / 20 + 2);

  // Two active displays throughout: the error with the last read's identities.
  auto ambiguous = FakeDisplayCommands::make({reportOf({testDisplay("X"), testDisplay("Y")}), reportOf({a, b})});
  // The script starts with X and Y and goes on with A and B. Naming A and B proves that the
  // message is built from the last read.
  EXPECT_EQ(thrownText<SimulatorDisplayError>([&] { runTask(ambiguous->resolveDisplay()); }),
            "Simulator currently reports multiple active integrated displays: A, B");
  // No active display counts as undecided too, and ends in its own error.
  auto dark = FakeDisplayCommands::make({reportOf({testDisplay("A", A::inactive), unlit})});
  EXPECT_EQ(thrownText<SimulatorDisplayError>([&] { runTask(dark->resolveDisplay()); }),
            "Simulator currently reports no active integrated display");

  // Settling in time: the selected display.
  auto settling = FakeDisplayCommands::make({kTransition, reportOf({a, b}), reportOf({a, unlit})});
  EXPECT_EQ(runTask(settling->resolveDisplay()), Resolution::target(Target::selected(a)));
  // The transition and the ambiguous layout are both passed over, and the third read decides.
  EXPECT_EQ(settling->reads(), 3);

  // Unreadable: at once, without waiting.
  auto unreadable = FakeDisplayCommands::make(
      {SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}))});
  // A report that says it failed becomes a fallback carrying the error, and the call returns
  // normally.
  EXPECT_EQ(runTask(unreadable->resolveDisplay()),
            Resolution::fallback(
                SimulatorDisplayFallback::unreadable(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}))));
  EXPECT_EQ(unreadable->reads(), 1);

  // A report() that throws ends it with that error.
  auto failing = FakeDisplayCommands::make();
  // Here the read itself throws, unlike the failed report above, and the exception passes through.
  failing->failReads(std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::Changed{})));
  EXPECT_THROW(runTask(failing->resolveDisplay()), SimulatorDisplayError);
}

TEST(DisplayCommandsTests, SettledReadsAndTheActiveDisplay) {
  const auto a = testDisplay("A");
  // A zero duration: one read, used as it is.
  auto once = FakeDisplayCommands::make({kTransition, reportOf({a})});
  // The layout with A is next in the script but is not reached: a zero duration hands back the
  // moving layout as it is, without an error.
  auto configuration = runTask(once->settledConfiguration(0ns));
  EXPECT_EQ(once->reads(), 1);
  EXPECT_FALSE(configuration.phase.isSettled());
  // The same script and duration as above, but activeDisplay needs a decided layout, so the moving
  // one becomes an error.
  auto stillMoving = FakeDisplayCommands::make({kTransition, reportOf({a})});
  EXPECT_EQ(
      thrownText<SimulatorDisplayError>([&] { runTask(stillMoving->activeDisplay(DisplaySelection::active(), 0ns)); }),
      SimulatorDisplayError(SimulatorDisplayError::Transitioning{}).description());

  auto settles = FakeDisplayCommands::make({kTransition, kTransition, reportOf({a})});
  EXPECT_EQ(runTask(settles->activeDisplay(DisplaySelection::active(), 1s)), a);
  EXPECT_EQ(settles->reads(), 3);
  // Naming the active display explicitly gives the same answer; naming another one is refused
  // instead of being replaced by the active one.
  EXPECT_EQ(runTask(settles->activeDisplay(DisplaySelection::display("A"), 1s)), a);
  EXPECT_EQ(thrownText<SimulatorDisplayInteractionError>(
                [&] { runTask(settles->activeDisplay(DisplaySelection::display("Z"), 1s)); }),
            "Display Z is not the active integrated display");
  // The transitions and the repeated reads of the same layout left the generation at 1, so a
  // selection remembered at 1 still holds.
  EXPECT_EQ(runTask(settles->activeDisplay(DisplaySelection::configuration(1), 1s)), a);
  // Refused as unsupported, although there is an active display that could have been returned.
  EXPECT_EQ(thrownText<SimulatorDisplayInteractionError>(
                [&] { runTask(settles->activeDisplay(DisplaySelection::main(), 1s)); }),
            "Simulator does not support an interaction bound to the main display");

  // After a rotation the generation moved on, so the remembered one no longer holds.
  settles->script({reportOf({testDisplay("A", A::active, true, SimulatorDisplayRotation::clockwise)})});
  EXPECT_EQ(thrownText<SimulatorDisplayError>(
                [&] { runTask(settles->activeDisplay(DisplaySelection::configuration(1), 1s)); }),
            "Simulator display changed during the operation");

  auto failed = FakeDisplayCommands::make(
      {SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"x"}))});
  // The error of the failed report is thrown here, whereas resolveDisplay returned it inside a
  // fallback.
  EXPECT_THROW(runTask(failed->settledConfiguration(1s)), SimulatorCoreDeviceError);
}

TEST(DisplayCommandsTests, ValidateComparesTheBoundDisplayWithTheResolvedOne) {
  const auto a = testDisplay("A");
  auto renamed = a;
  renamed.name = "Renamed";
  auto rotated = testDisplay("A", A::active, true, SimulatorDisplayRotation::clockwise);
  auto commands = FakeDisplayCommands::make({reportOf({renamed})});
  // A new name does not make it a different display.
  EXPECT_NO_THROW(runTask(commands->validate(SimulatorInteractionDisplay::identified(a))));
  commands->script({reportOf({rotated})});
  // The identifier is still A, but the rotation differs, and that is enough to invalidate the
  // binding.
  EXPECT_THROW(runTask(commands->validate(SimulatorInteractionDisplay::identified(a))), SimulatorDisplayError);
  commands->script({kTransition});
  EXPECT_EQ(thrownText<SimulatorDisplayError>(
                [&] { runTask(commands->validate(SimulatorInteractionDisplay::identified(a))); }),
            SimulatorDisplayError(SimulatorDisplayError::Transitioning{}).description());
  commands->script({SimulatorDisplayReport::legacy({})});
  // A legacy report does not identify the bound display, so it is treated as changed.
  EXPECT_EQ(thrownText<SimulatorDisplayError>(
                [&] { runTask(commands->validate(SimulatorInteractionDisplay::identified(a))); }),
            SimulatorDisplayError(SimulatorDisplayError::Changed{}).description());
  commands->script({kTransition, reportOf({a})});
  // The sound layout is scripted right behind the transition, so a call that waited would have
  // returned A.
  EXPECT_EQ(runTask(commands->currentDisplay()), Resolution::transitioning()) << "current: one read, no wait";
}

TEST(DisplayCommandsTests, DigitizerTargetsAreLookedUpOnceAndValidatedWhenFresh) {
  const auto a = testDisplay("A");
  const auto b = testDisplay("B", A::inactive);
  auto commands = FakeDisplayCommands::make({reportOf({a, b})});
  // A and B have one target each, C has two, and Z has the target 0. The first lookup stores the
  // usable ones together.
  commands->scriptTouchscreens({{"A", 1}, {"B", 2}, {"C", 3}, {"C", 4}, {"Z", 0}});
  EXPECT_EQ(runTask(commands->digitizerTarget(a)), 1u);
  EXPECT_EQ(runTask(commands->digitizerTarget(b)), 2u) << "B came with A's refill and is not validated";
  EXPECT_EQ(commands->touchscreenReads(), 1);

  // Neither C nor Z is in the reported layout, yet the error is about the touchscreen target. The
  // missing unique target is therefore noticed before the layout is checked.
  const auto c = testDisplay("C");
  const auto z = testDisplay("Z");
  EXPECT_EQ(thrownText<SimulatorDisplayInteractionError>([&] { runTask(commands->digitizerTarget(c)); }),
            "Simulator does not support a unique touchscreen target for display C");
  EXPECT_EQ(thrownText<SimulatorDisplayInteractionError>([&] { runTask(commands->digitizerTarget(z)); }),
            "Simulator does not support a unique touchscreen target for display Z");

  // A fresh answer for a display that is no longer the interaction display is not trusted.
  auto moved =
      FakeDisplayCommands::make({reportOf({testDisplay("A", A::active, true, SimulatorDisplayRotation::clockwise)})});
  moved->scriptTouchscreens({{"A", 1}});
  EXPECT_THROW(runTask(moved->digitizerTarget(a)), SimulatorDisplayError);
  // The target was read but validation failed after it. Keeping it would let the next call answer
  // from the cache and skip the validation.
  EXPECT_FALSE(moved->identities().digitizerTarget("A")) << "nothing remembered";
}

// Answers each request from the given function, whatever the request asks for, and counts the
// requests. The function runs for every send, so each reply is built anew. The counter is atomic,
// so a test can read it no matter which thread ran the coroutine.
class FakeTransport final : public AXBridgeTransport {
 public:
  explicit FakeTransport(std::function<BridgeAXAnswer()> answer) : answer_(std::move(answer)) {}
  Task<AXBridgeReply> send(BridgeAXRequest) override {
    ++sends;
    co_return AXBridgeReply{answer_(), 10};
  }
  std::atomic<int> sends{0};

 private:
  std::function<BridgeAXAnswer()> answer_;
};

// By default the guest offers scoped interactions but not scoped trees, which is what the superset
// case of the next test relies on.
BridgeAXAnswer inventory(std::vector<BridgeAXDisplayInventory::Display> displays, bool interactions = true,
                         bool trees = false) {
  BridgeAXDisplayInventory value;
  value.displayScopedInteractions = interactions;
  value.displayScopedTrees = trees;
  value.displays = std::move(displays);
  return BridgeAXAnswer::displays(value);
}

TEST(DisplayCommandsTests, AccessibilityIDsAreCachedPerVerifiedCapabilities) {
  const auto a = testDisplay("A");
  const auto b = testDisplay("B", A::inactive);
  auto commands = FakeDisplayCommands::make({reportOf({a, b})});
  auto transport = std::make_shared<FakeTransport>([] { return inventory({{"A", 7}, {"B", 8}}); });
  const auto interactions = AXBridgeDisplayCapabilities::scopedInteractions();
  const auto trees = AXBridgeDisplayCapabilities::scopedTrees();

  // The first call asks the guest, which stores the identifiers of both displays together with the
  // capabilities verified for them.
  EXPECT_EQ(runTask(commands->accessibilityID(a, transport, interactions, 1)), 7u);
  EXPECT_EQ(runTask(commands->accessibilityID(b, transport, {}, 1)), 8u) << "a subset of what was verified";
  EXPECT_EQ(transport->sends, 1);
  EXPECT_EQ(thrownText<SimulatorDisplayInteractionError>(
                [&] { runTask(commands->accessibilityID(a, transport, interactions | trees, 1)); }),
            "Simulator does not support display-scoped accessibility trees in this guest")
      << "a superset misses the cache and asks the guest again";
  EXPECT_EQ(transport->sends, 2);

  // The guest knows B but not A, so A cannot be mapped.
  auto missing = std::make_shared<FakeTransport>([] { return inventory({{"B", 8}}); });
  // New commands are needed for an empty cache; the ones above already remember 7 for A and would
  // not ask the guest.
  auto fresh = FakeDisplayCommands::make({reportOf({a, b})});
  EXPECT_EQ(thrownText<SimulatorDisplayInteractionError>([&] { runTask(fresh->accessibilityID(a, missing, {}, 1)); }),
            "Display A has no unique accessibility and touchscreen mapping");
  EXPECT_FALSE(fresh->identities().accessibilityID("B", {})) << "nothing remembered after a miss";
}

TEST(DisplayIdentityCacheTests, RefillsReplaceWholeMaps) {
  DisplayIdentityCache cache;
  // A second entry for A is ignored here. For touchscreens, further down, a duplicate makes the
  // target unusable instead.
  cache.remember(std::vector<BridgeAXDisplayInventory::Display>{{"A", 1}, {"A", 2}, {"B", 3}},
                 AXBridgeDisplayCapabilities::scopedTrees());
  EXPECT_EQ(cache.accessibilityID("A", {}), 1u) << "the first displayID is kept";
  EXPECT_EQ(cache.accessibilityID("A", AXBridgeDisplayCapabilities::scopedTrees()), 1u);
  // A capability that was not verified at the refill is a miss, even though the display itself is
  // known.
  EXPECT_FALSE(cache.accessibilityID("A", AXBridgeDisplayCapabilities::scopedQuiescence()));
  cache.remember(std::vector<BridgeAXDisplayInventory::Display>{{"C", 4}}, {});
  EXPECT_FALSE(cache.accessibilityID("B", {})) << "replaced whole";
  EXPECT_FALSE(cache.accessibilityID("C", AXBridgeDisplayCapabilities::scopedTrees())) << "fewer capabilities now";

  // The element type of the vector selects the overload of remember, so the types are spelled out.
  // Touchscreens go into a map separate from the accessibility identifiers.
  cache.remember(std::vector<SimulatorTouchscreen>{{"A", 1}, {"A", 2}, {"B", 3}, {"Z", 0}});
  EXPECT_FALSE(cache.digitizerTarget("A")) << "two touchscreens for one display";
  EXPECT_EQ(cache.digitizerTarget("B"), 3u);
  EXPECT_FALSE(cache.digitizerTarget("Z")) << "target 0 names nothing";
}

// The follow task, with pushes unavailable: one line, then polling at the smallest interval.
// Moves the clock to the end of the follow task's pause, which must last `pause`, and returns
// once the read after it is done and the next pause has begun.
void pollAfter(vn::testing::ManualClock& clock, std::chrono::nanoseconds pause) {
  // Until the follow task sleeps on the clock there is no deadline to compare. A failed assertion
  // leaves just this helper, and the calling test goes on.
  ASSERT_TRUE(clock.waitForSleepers(1));
  ASSERT_EQ(clock.nextDeadline(), clock.now() + pause);
  // Stops one nanosecond short, so that a pause shorter than expected is caught as well as a
  // longer one.
  clock.advance(pause - 1ns);
  ASSERT_EQ(clock.sleepers(), 1u) << "no read before the pause is over";
  clock.advance(1ns);
  ASSERT_TRUE(clock.waitForSleepers(1));
}

TEST(DisplayCommandsTests, FollowingPollsWhenPushesAreUnavailable) {
  auto commands = FakeDisplayCommands::make({reportOf({testDisplay("A")}), reportOf({testDisplay("B")})});
  auto clock = std::make_shared<vn::testing::ManualClock>();
  // Set before following starts, so that the first pause already runs on the manual clock.
  commands->setClock(clock);
  auto stream = commands->followConfigurations(250ms);
  auto first = runTask(stream.next(), Strand(), std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->displays.front().uniqueID, "A");
  pollAfter(*clock, 250ms);
  auto second = runTask(stream.next(), Strand(), std::chrono::seconds(10));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->displays.front().uniqueID, "B");
  // B replaced A, which is a new layout, so the generation moves from 1 to 2.
  EXPECT_EQ(second->generation, 2u);

  // Polling speeds up only while a fast subscriber listens: a pause takes the smallest interval
  // asked for when it begins.
  pollAfter(*clock, 250ms);
  {
    auto fast = commands->followConfigurations(50ms);
    // This pause began before the fast subscriber came and keeps its 250 ms. The two after it
    // begin while the subscriber listens and take 50 ms.
    pollAfter(*clock, 250ms);
    pollAfter(*clock, 50ms);
    pollAfter(*clock, 50ms);
  }
  // The reverse on leaving the block: this pause had begun at 50 ms and runs out as such, and the
  // next one is back at 250 ms.
  pollAfter(*clock, 50ms);
  pollAfter(*clock, 250ms);
  // Two reads at the start and one for each of the seven pollAfter calls make 9.
  EXPECT_EQ(commands->reads(), 9) << "two reads at the start, one after each pause";

  // One line for all the polling, not one for every read.
  EXPECT_EQ(commands->log->messages(),
            std::vector<std::string>{"Polling the display configuration, as display pushes are unavailable: "
                                     "Simulator CoreDevice capability not supported: pushes"});
  // Pushes were tried once. Neither a polling round nor the second subscriber opened them again.
  EXPECT_EQ(commands->pushOpenings(), 1);
}

TEST(DisplayCommandsTests, FollowingPrefersPushesAndPollsOnceTheyEnd) {
  auto commands = FakeDisplayCommands::make(
      {SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}))});
  // A null error means that pushes do work.
  commands->pushesUnavailable(nullptr);
  auto stream = commands->followConfigurations(250ms);
  // The first read failed: nothing is delivered until the first push.
  std::optional<BufferedStream<SimulatorDisplayReport>::Continuation> pushes;
  ASSERT_TRUE(eventually([&] { return (pushes = commands->pushes()).has_value(); }));
  pushes->yield(reportOf({testDisplay("P")}));
  auto pushed = runTask(stream.next(), Strand(), std::chrono::seconds(10));
  // The first report delivered is the pushed one, so the failed read was not passed on to the
  // subscriber.
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->displays.front().uniqueID, "P");
  const int readsWhilePushing = commands->reads();
  EXPECT_EQ(readsWhilePushing, 1) << "no polling while pushes work";

  // Scripted before the pushes end, because ending them starts the polling, which has to find Q
  // and not the failed report.
  commands->script({reportOf({testDisplay("Q")})});
  pushes->finish();
  auto polled = runTask(stream.next(), Strand(), std::chrono::seconds(10));
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->displays.front().uniqueID, "Q");
  EXPECT_EQ(commands->log->messages(),
            std::vector<std::string>{"Display pushes ended, polling the display configuration"});
}

TEST(DisplayCommandsTests, CancellingWhilePushingLogsNothing) {
  auto commands = FakeDisplayCommands::make({reportOf({testDisplay("A")})});
  commands->pushesUnavailable(nullptr);
  {
    // The stream is the sole subscriber. Leaving the block drops it and cancels the follow task
    // while the pushes are still open.
    auto stream = commands->followConfigurations(250ms);
    ASSERT_TRUE(runTask(stream.next(), Strand(), std::chrono::seconds(10)));
  }
  // The follow task lets go of the pushes as it ends; a task that took the cancellation for the
  // pushes' end would have logged it first.
  ASSERT_TRUE(eventually([&] { return commands->pushStreamsEnded() == 1; }));
  EXPECT_TRUE(commands->log->messages().empty());
  EXPECT_EQ(commands->reads(), 1) << "no polling read after the cancellation";
}

// Pushes keep the tracker current, so the display they name needs no read; without pushes, or once
// they end, there is none and a caller reads.
TEST(DisplayCommandsTests, TheFollowedDisplayIsThePushedTargetWhilePushesLast) {
  const auto a = testDisplay("A");
  const auto b = testDisplay("B");
  // Builds the expected value by resolving the same report in a separate fake, so the comparison
  // adds no reads to the commands under test.
  auto resolved = [](SimulatorDisplayReport report) {
    return runTask(FakeDisplayCommands::make({std::move(report)})->currentDisplay());
  };
  auto commands = FakeDisplayCommands::make({reportOf({a})});
  EXPECT_FALSE(commands->followedDisplay()) << "nothing follows";
  {
    // Confined to a block so that this polling subscriber is gone before pushes are made available
    // below.
    auto polled = commands->followConfigurations(250ms);
    ASSERT_TRUE(runTask(polled.next(), Strand(), std::chrono::seconds(10)));
    EXPECT_FALSE(commands->followedDisplay()) << "polling may be a whole interval behind";
  }

  commands->pushesUnavailable(nullptr);
  auto stream = commands->followConfigurations(250ms);
  // Following starts in its own task, so the display appears after a delay.
  ASSERT_TRUE(vn::testing::eventually([&] { return commands->followedDisplay() == resolved(reportOf({a})); }));
  // Counted after following has begun, so the comparison further down covers the pushes and not
  // the reads at the start.
  const int reads = commands->reads();
  auto pushes = commands->pushes();
  ASSERT_TRUE(pushes);
  pushes->yield(reportOf({b}));
  EXPECT_TRUE(vn::testing::eventually([&] { return commands->followedDisplay() == resolved(reportOf({b})); }));
  // A layout in transition names no target, so the followed display is withdrawn even though the
  // pushes continue, and it returns with the next settled one.
  pushes->yield(kTransition);
  EXPECT_TRUE(vn::testing::eventually([&] { return !commands->followedDisplay(); })) << "a transition is read out";
  pushes->yield(reportOf({a}));
  EXPECT_TRUE(vn::testing::eventually([&] { return commands->followedDisplay().has_value(); }));
  EXPECT_EQ(commands->reads(), reads) << "the pushes needed no read";
  pushes->finish();
  EXPECT_TRUE(vn::testing::eventually([&] { return !commands->followedDisplay(); })) << "polling again";
}

TEST(DisplayCommandsTests, DescribedDisplaysRoundTheirPixelsAndTurnReadsTheyCannotUseIntoFailures) {
  using R = SimulatorDisplayRotation;
  struct Case {
    double width;
    double height;
    R rotation;
    std::uint64_t widthPixels;
    std::uint64_t heightPixels;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sizes are made absolute and then rounded, so -2.5 becomes 3 and 843.49 becomes 843. A quarter
  // turn swaps the sides: 640 x 1136.6 clockwise gives 1137 x 640. In the last row the width is
  // 2^64, one past the range, and gives 0, while the height, 2^64 - 2048, is the largest double
  // below it and is kept exactly.
  const Case cases[] = {
      {390.5, 843.49, R::upright, 391, 843},
      {-2.5, 0.5, R::upright, 3, 1},  // halves away from zero, of the absolute size
      {640, 1136.6, R::clockwise, 1137, 640},
      {640, 1136, R::counterclockwise, 1136, 640},
      {1e20, nan, R::upright, 0, 0},  // no unsigned 64-bit count
      {18446744073709551616.0, 18446744073709549568.0, R::upright, 0, 18446744073709549568u},
  };
  for (const auto& test : cases) {
    auto display = testDisplay("A", A::active, true, test.rotation);
    display.bounds = vnp::cg::CGRectMake(0, 0, test.width, test.height);
    // B keeps the size of the fixture, so it shows that one display's bounds do not affect the
    // other's result.
    auto commands = FakeDisplayCommands::make({reportOf({display, testDisplay("B", A::inactive, false)})});
    const auto detail = runTask(commands->describedDisplays());
    // The pointer refers into `detail`, which therefore has to stay a named variable for as long
    // as it is used.
    const auto* read = std::get_if<TargetDetail<std::vector<TargetDisplayDescription>>::Read>(&detail.value());
    ASSERT_TRUE(read) << test.width << " x " << test.height;
    EXPECT_EQ(read->value, (std::vector<TargetDisplayDescription>{
                               {"A", "Display A", true, true, test.widthPixels, test.heightPixels, 2},
                               {"B", "Display B", false, false, 640, 1136, 2}}))
        << test.width << " x " << test.height;
  }

  // A layout still moving, a report that could not be read and a read that throws are failures of
  // the detail, not of the call.
  auto throwing = FakeDisplayCommands::make();
  throwing->failReads(std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::Changed{})));
  // The expected texts are made by errorText from newly built errors, so the test compares which
  // error is carried without fixing its wording.
  const std::pair<std::shared_ptr<FakeDisplayCommands>, std::string> failures[] = {
      {FakeDisplayCommands::make({kTransition}),
       errorText(std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::Transitioning{})))},
      {FakeDisplayCommands::make(
           {SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}))}),
       errorText(std::make_exception_ptr(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{})))},
      {throwing, errorText(std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::Changed{})))},
  };
  for (const auto& [commands, text] : failures) {
    const auto detail = runTask(commands->describedDisplays());
    const auto* failed = std::get_if<TargetDetail<std::vector<TargetDisplayDescription>>::Failed>(&detail.value());
    ASSERT_TRUE(failed) << text;
    EXPECT_EQ(errorText(failed->error), text);
  }
}

}  // namespace
