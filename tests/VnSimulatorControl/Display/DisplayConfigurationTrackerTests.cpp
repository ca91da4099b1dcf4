/*
 * Tests how display reports become numbered configurations and how those reach subscribers. The
 * tracker cases observe reports under read numbers and check the generation, the active display
 * and which answer wins when answers arrive out of order. The follower case offers configurations
 * directly and reads them back from streams, which also shows when the shared follow task is
 * started and cancelled. Starts supplies that task, so a case can count starts and watch for
 * cancellation without a device.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Display/DisplayConfigurationTracker.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::reportOf;
using vn::testing::runTask;
using vn::testing::testDisplay;
using A = SimulatorDisplayActivity;
using Active = SimulatorDisplayConfiguration::ActiveDisplay;
using Phase = SimulatorDisplayConfiguration::Phase;
using Stream = DisplayConfigurationFollower::Stream;

// A follow task that only waits to be cancelled, and a count of how often one was started.
struct Starts {
  int count = 0;
  std::vector<TaskHandle<void>> tasks;
  // The callable captures this, so the Starts object has to outlive each call a follower makes to
  // it.
  DisplayConfigurationFollower::Start start() {
    return [this](DisplayConfigurationFollower::Pushing) {
      ++count;
      // An hour is far longer than a case runs, so if the task finishes during a test it was
      // cancelled. The test keeps a handle and hands another to the follower.
      tasks.push_back(spawn(Strand(), sleepFor(std::chrono::hours(1))));
      return tasks.back();
    };
  }
};

// A stream that has ended fails the expectation but still yields a default configuration, so the
// caller's own comparison runs instead of reading an empty optional.
SimulatorDisplayConfiguration next(Stream& stream) {
  auto element = runTask(stream.next(), Strand(), std::chrono::seconds(10));
  EXPECT_TRUE(element.has_value());
  return element.value_or(SimulatorDisplayConfiguration{});
}

SimulatorDisplayConfiguration observe(DisplayConfigurationTracker& tracker, SimulatorDisplayReport report) {
  // Taking a fresh number per call makes the reports count as newer in the order of the calls.
  // Cases about late answers take their numbers by hand instead.
  return tracker.observe({tracker.nextReadNumber(), std::move(report)});
}

// One tracker lives through the whole case, so each expected generation depends on the reports
// before it and the steps can't be reordered on their own.
TEST(DisplayConfigurationTrackerTests, GenerationsFollowTheInteractionBasis) {
  DisplayConfigurationTracker tracker;
  const auto a = testDisplay("A");
  const SimulatorDisplayGeometry g1{vnp::cg::CGRectMake(0, 0, 640, 1136), 2, SimulatorDisplayRotation::upright};
  const SimulatorDisplayGeometry g2{vnp::cg::CGRectMake(0, 0, 100, 100), 1, SimulatorDisplayRotation::upright};

  // A transition before any settled report: generation 1, nothing known, latest stays none.
  auto first = observe(tracker, SimulatorDisplayReport::transitioning(a));
  EXPECT_EQ(first, (SimulatorDisplayConfiguration{1, {}, Active::unresolved(), Phase::transitioning(a)}));
  EXPECT_FALSE(tracker.latest());

  // Three variants of A: a changed name and primary flag must leave the generation alone, while a
  // changed rotation or activity must raise it.
  auto renamed = a;
  renamed.name = "Renamed";
  renamed.isPrimary = true;
  auto rotated = a;
  rotated.rotation = SimulatorDisplayRotation::clockwise;
  auto dimmed = a;
  dimmed.activity = A::inactive;
  struct Step {
    const char* what;
    SimulatorDisplayReport report;
    std::uint64_t generation;
  };
  // The transition above already took generation 1, and the first settled report keeps it.
  // Rotation then gives 2, activity 3, a second display 4, the switch to legacy 5, the reversed
  // legacy order 6 and the return to a display list 7. The report after the mid-table transition
  // is compared with the last settled one, so it stays at 2.
  const Step steps[] = {
      {"first settled report", reportOf({a}), 1},
      {"name and primary flag only", reportOf({renamed}), 1},
      {"rotated", reportOf({rotated}), 2},
      {"a transition keeps the generation", SimulatorDisplayReport::transitioning(std::nullopt), 2},
      {"back as before the transition", reportOf({rotated}), 2},
      {"activity", reportOf({dimmed}), 3},
      {"a display added", reportOf({dimmed, testDisplay("B", A::active, false)}), 4},
      {"legacy after a display list", SimulatorDisplayReport::legacy({g1, g2}), 5},
      {"legacy reordered", SimulatorDisplayReport::legacy({g2, g1}), 6},
      {"legacy unchanged", SimulatorDisplayReport::legacy({g2, g1}), 6},
      {"display list after legacy", reportOf({a}), 7},
  };
  for (const auto& step : steps) {
    auto configuration = observe(tracker, step.report);
    EXPECT_EQ(configuration.generation, step.generation) << step.what;
  }
  auto latest = tracker.latest();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->active, Active::identified(a));

  // Legacy reports carry geometries without identities. Exactly one geometry gives an unidentified
  // active display with that geometry; an empty list leaves the active display unknown.
  auto legacy = observe(tracker, SimulatorDisplayReport::legacy({g1}));
  EXPECT_TRUE(legacy.displays.empty());
  EXPECT_EQ(legacy.active, Active::unidentified(g1));
  EXPECT_EQ(observe(tracker, SimulatorDisplayReport::legacy({})).active, Active::unknown());
  auto moving = observe(tracker, SimulatorDisplayReport::transitioning(std::nullopt));
  EXPECT_EQ(moving.active, Active::unknown()) << "a transition keeps the settled configuration's active display";
  EXPECT_EQ(moving.phase, Phase::transitioning(std::nullopt));
}

TEST(DisplayConfigurationTrackerTests, OlderAnswersNeverReplaceNewerOnes) {
  DisplayConfigurationTracker tracker;
  Starts starts;
  // Subscribing comes before the first observation because a configuration offered while nobody
  // listens is not kept for a later stream.
  Stream stream = tracker.follower()->subscribe(250ms, starts.start());
  // Both numbers are taken first and answered in reverse, as when a slow read is overtaken by the
  // next one. The names only express their order.
  const auto five = tracker.nextReadNumber();
  const auto six = tracker.nextReadNumber();

  auto answerSix = tracker.observation({six, reportOf({testDisplay("SIX")})});
  auto answerFive = tracker.observation({five, reportOf({testDisplay("FIVE")})});
  EXPECT_EQ(answerFive.configuration, answerSix.configuration) << "read 5 gets read 6's answer";
  EXPECT_EQ(answerFive.resolution, answerSix.resolution);

  // An equal number is accepted again; an equal configuration is not delivered twice.
  auto again = tracker.observation({six, reportOf({testDisplay("SIX")})});
  EXPECT_EQ(again.configuration, answerSix.configuration);

  // A failed report keeps its own error, whatever its number.
  auto failed = tracker.observation(
      {five, SimulatorDisplayReport::failed(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}))});
  EXPECT_EQ(std::get<SimulatorCoreDeviceError>(failed.configuration),
            SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}));
  // observation() hands the error back inside its result, whereas observe() throws the same error.
  EXPECT_THROW(tracker.observe({five, SimulatorDisplayReport::failed(
                                          SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}))}),
               SimulatorCoreDeviceError);

  auto seven = observe(tracker, reportOf({testDisplay("SEVEN")}));
  EXPECT_EQ(next(stream).displays.front().uniqueID, "SIX");
  EXPECT_EQ(next(stream), seven) << "nothing was offered for read 5, the repeat or the failures";
}

TEST(DisplayConfigurationFollowerTests, FansOutReplaysAndDropsRepeats) {
  auto follower = DisplayConfigurationFollower::create();
  Starts starts;
  // Only the generation varies, so two of these are equal exactly when their numbers are.
  auto configuration = [](std::uint64_t generation) {
    return SimulatorDisplayConfiguration{generation, {}, Active::unknown(), Phase::settled()};
  };

  follower->offer(configuration(1));  // nobody listens: nothing is kept
  Stream first = follower->subscribe(250ms, starts.start());
  EXPECT_EQ(starts.count, 1);
  EXPECT_EQ(follower->smallestSubscriberInterval(), 250ms);
  // All four offers are made before the first read, so the stream has to queue them and not just
  // keep the newest.
  for (std::uint64_t generation : {2, 2, 3, 2}) follower->offer(configuration(generation));
  EXPECT_EQ(next(first).generation, 2u) << "no replay of what was offered before anyone listened";
  EXPECT_EQ(next(first).generation, 3u) << "a consecutive repeat is dropped";
  EXPECT_EQ(next(first).generation, 2u) << "A, B, A delivers all three";

  {
    // There is no unsubscribe call: the subscription lasts as long as the stream object, here
    // until the inner block ends.
    Stream second = follower->subscribe(50ms, starts.start());
    EXPECT_EQ(starts.count, 1) << "one follow task however many subscribers";
    EXPECT_EQ(follower->smallestSubscriberInterval(), 50ms);
    EXPECT_EQ(next(second).generation, 2u) << "the last delivered configuration is replayed";
    follower->offer(configuration(4));
    EXPECT_EQ(next(second).generation, 4u);
    EXPECT_EQ(next(first).generation, 4u);
  }
  EXPECT_EQ(follower->smallestSubscriberInterval(), 250ms) << "the fast subscriber left";
  EXPECT_FALSE(starts.tasks.front().isFinished());

  { Stream dropped = std::move(first); }
  // Moving the stream into a block that closes at once ends the subscription, and the moved-from
  // object must not count as a subscriber. With none left there is no interval at all.
  EXPECT_EQ(follower->smallestSubscriberInterval(), std::nullopt);
  runTask(starts.tasks.front().finished());  // the last subscriber leaving cancels the task

  Stream again = follower->subscribe(250ms, starts.start());
  EXPECT_EQ(starts.count, 2) << "a new cycle starts a new task";
  follower->offer(configuration(5));
  EXPECT_EQ(next(again).generation, 5u) << "nothing stale is replayed after the follower went idle";
}

}  // namespace
