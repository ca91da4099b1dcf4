/*
 * Checks when frames are triggered and how their timing is reported: a cadence on a fixed grid, a
 * log line for each statistics window, and lazy triggers that gather events. Nearly all of it runs
 * on a clock moved by hand, so deadlines can be tested to the nanosecond. A waiting consumer is
 * spawned on a strand and given time to fall asleep before the clock moves or the wait is ended,
 * since otherwise the wake-up could come before the wait. Both kinds of iterator give an empty
 * result once they end, and that stops the loops reading them. The last test uses the real clock
 * and two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorVideo/Cadence/CadenceStats.h"
#include "VnSimulatorVideo/Cadence/FrameCadence.h"
#include "VnSimulatorVideo/Cadence/LazyFrameTriggers.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace std::chrono_literals;
using vn::Clock;
using vn::FrameTrigger;
using vn::Task;
using vn::testing::ManualClock;
using vn::testing::runTask;

constexpr FrameTrigger kOnTime{};
// The three flags say, in order, that a key frame is needed, that the deadline was missed, and
// that no frame was rendered since the last trigger.
constexpr FrameTrigger kOverran{false, true, false};

// The trigger that `next` gives once the clock is moved to its deadline; it must still be asleep
// a nanosecond before.
template <class Iterator>
std::optional<FrameTrigger> nextOnTime(Iterator& iterator, ManualClock& clock, Clock::Instant deadline) {
  auto next = vn::spawn(vn::Strand(), iterator.next());
  // The clock may move only once the task is asleep. Moved earlier, it could pass the deadline
  // before the iterator had begun to wait for it.
  EXPECT_TRUE(clock.waitForSleepers(1));
  EXPECT_EQ(clock.nextDeadline(), deadline) << "waits for another instant";
  clock.advanceTo(deadline - 1ns);
  EXPECT_EQ(clock.sleepers(), 1u) << "woke before its deadline";
  clock.advanceTo(deadline);
  EXPECT_TRUE(vn::testing::eventually([&] { return next.isFinished(); })) << "still asleep at its deadline";
  // A wait for a later instant still ends, so that a fault fails the test instead of hanging it.
  clock.advance(1h);
  // On return the clock stands an hour past the deadline, so callers must not assume that it still
  // shows the deadline itself.
  return runTask(next.value());
}

TEST(FrameCadenceTests, FirstTriggerAtOnceThenOnAFixedGrid) {
  auto clock = std::make_shared<ManualClock>();
  // Taken before the iterator is made, because the grid is counted from its creation and not from
  // the first trigger.
  const Clock::Instant start = clock->now();
  vn::FrameCadence::Iterator cadence(30, clock);
  // 1,000,000,000 / 30 is 33,333,333.3, and the fraction is dropped.
  EXPECT_EQ(cadence.interval(), 33'333'333ns);
  clock->advance(100ms);  // the first trigger comes at once however late it is asked for
  EXPECT_EQ(runTask(cadence.next()), kOnTime);

  // The second was due one interval after creation: asked late, it is an overrun.
  EXPECT_EQ(runTask(cadence.next()), kOverran);
  // The clock is at 100,000,000 ns. The third grid point, 99,999,999, has just passed, so the next
  // one is the fourth, at 133,333,332.
  const Clock::Instant grid = start + 4 * 33'333'333ns;
  EXPECT_EQ(cadence.nextDeadline(), grid);
  EXPECT_EQ(nextOnTime(cadence, *clock, grid), kOnTime);
  // The clock is now an hour further on, yet the next deadline is one interval after the last. It
  // is counted from the grid and not from the present time.
  EXPECT_EQ(cadence.nextDeadline(), grid + 33'333'333ns);
}

TEST(FrameCadenceTests, ExactlyAtTheDeadlineIsLateAndAStallSkipsToTheGrid) {
  auto clock = std::make_shared<ManualClock>();
  vn::FrameCadence::Iterator cadence(30, clock);
  runTask(cadence.next());
  const Clock::Duration interval = cadence.interval();
  // Standing exactly on the deadline already counts as late; only a call made before it can be on
  // time.
  clock->advanceTo(cadence.nextDeadline());
  EXPECT_EQ(runTask(cadence.next()), kOverran);

  const Clock::Instant d = cadence.nextDeadline();
  // Three and a half intervals late, the points d to d + 3 have all passed. They give one overrun
  // between them, not four, and the next deadline is d + 4.
  clock->advanceTo(d + interval * 7 / 2);
  EXPECT_EQ(runTask(cadence.next()), kOverran);
  EXPECT_EQ(cadence.nextDeadline(), d + 4 * interval);
  // The overrun belongs to one trigger only: the following one is on time again.
  EXPECT_EQ(nextOnTime(cadence, *clock, d + 4 * interval), kOnTime);
}

TEST(FrameCadenceTests, ARateBeyondTheClockIsHeldAtOneNanosecond) {
  vn::FrameCadence::Iterator cadence(2'000'000'000, std::make_shared<ManualClock>());
  // Two thousand million triggers a second would need half a nanosecond each, which whole
  // nanoseconds cut to 0. With an interval of 0 the grid would never move forward.
  EXPECT_EQ(cadence.interval(), 1ns);
}

// The iterator is passed by value, so the coroutine owns it for as long as it runs. The loop tests
// whether a trigger came at all, so one with all its flags false still counts.
Task<int> countTriggers(vn::FrameCadence::Iterator iterator) {
  int triggers = 0;
  while (co_await iterator.next()) ++triggers;
  co_return triggers;
}

TEST(FrameCadenceTests, CancellationEndsAWaitingNext) {
  // The clock never reaches the second deadline: only the cancel can end the wait.
  auto clock = std::make_shared<ManualClock>();
  auto handle = vn::spawn(vn::Strand(), countTriggers(vn::FrameCadence::Iterator(1, clock)));
  // By now the first trigger, which needs no wait, has been counted and the second is asleep for
  // its full second. Cancelling earlier could leave the count at 0.
  ASSERT_TRUE(clock->waitForSleepers(1));
  handle.cancel();
  // Cancelling makes next return nothing instead of throwing, so the loop ends normally and the
  // count of 1 is still delivered.
  EXPECT_EQ(runTask(handle.value()), 1);
}

TEST(CadenceStatsTests, LinePerWindowWithSampleStandardDeviation) {
  auto clock = std::make_shared<ManualClock>();
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  vn::CadenceStats stats(33'333'333ns, logger, clock);
  stats.record(5ms, false);
  // One nanosecond short of five seconds, a push is counted but no line is written.
  clock->advance(5s - 1ns);
  stats.record(5ms, true);
  EXPECT_TRUE(logger->messages().empty());
  clock->advance(1ns);
  // This push closes the first window and belongs to it, which makes three pushes and one overrun.
  // The next window then starts empty.
  stats.record(5ms, false);
  clock->advance(1s);
  stats.record(10ms, false);
  clock->advance(4s);
  stats.record(20ms, false);
  // For 10 and 20 ms the mean is 15 and the squared deviations add up to 50. Divided by n - 1 = 1,
  // the root is 7.07, printed as 7.1; dividing by n would give 5.0.
  EXPECT_EQ(
      logger->messages(),
      (std::vector<std::string>{
          "Cadence stats (5.0s): 3 pushes, 1 overruns, push duration avg 5.0 ms / max 5.0 ms, jitter stddev 0.0 "
          "ms (budget: 33.3 ms)",
          "Cadence stats (5.0s): 2 pushes, 0 overruns, push duration avg 15.0 ms / max 20.0 ms, jitter stddev 7.1 "
          "ms (budget: 33.3 ms)"}));
}

TEST(CadenceStatsTests, OnePushInAWindowHasNoJitter) {
  auto clock = std::make_shared<ManualClock>();
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  vn::CadenceStats stats(100ms, logger, clock);
  // A line is written only when a push arrives, so a window can run past five seconds and reports
  // its real length, 6.0 s here. With one sample, n - 1 would be 0, so the jitter is given as 0.0.
  clock->advance(6s);
  stats.record(3ms, false);
  EXPECT_EQ(logger->messages(),
            (std::vector<std::string>{"Cadence stats (6.0s): 1 pushes, 0 overruns, push duration avg 3.0 ms / max 3.0 "
                                      "ms, jitter stddev 0.0 ms (budget: 100.0 ms)"}));
}

TEST(LazyFrameTriggersTests, CoalescesEventsIntoTriggers) {
  struct Case {
    const char* name;
    std::function<void(vn::LazyFrameTriggers&)> events;
    FrameTrigger expected;
  };
  const Case cases[] = {
      {"a frame", [](auto& t) { t.noteFrameRendered(); }, {false, false, false}},
      {"a key need and a frame",
       [](auto& t) {
         // The later frame keeps the key need but clears the third flag, since there is now
         // something new to show.
         t.noteKeyFrameNeeded();
         t.noteFrameRendered();
       },
       {true, false, false}},
      {"a signal alone", [](auto& t) { t.signal(); }, {false, false, true}},
      {"a key need alone", [](auto& t) { t.noteKeyFrameNeeded(); }, {true, false, true}},
      {"a hundred frames",
       [](auto& t) {
         // However many frames come before the consumer asks, they merge into one trigger.
         for (int i = 0; i < 100; ++i) t.noteFrameRendered();
       },
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    auto triggers = std::make_shared<vn::LazyFrameTriggers>(60, clock);
    auto iterator = vn::LazyFrameTriggers::makeAsyncIterator(triggers);
    // The events happen before the consumer asks for a trigger, so they must be remembered until
    // then.
    c.events(*triggers);
    // The first trigger does not wait for the clock, which never moves here.
    EXPECT_EQ(runTask(iterator.next()), c.expected);
    triggers->finish();
    EXPECT_EQ(runTask(iterator.next()), std::nullopt);
  }
}

TEST(LazyFrameTriggersTests, TriggersAreAtLeastAMinimumIntervalApart) {
  auto clock = std::make_shared<ManualClock>();
  auto triggers = std::make_shared<vn::LazyFrameTriggers>(60, clock);
  // 1,000,000,000 / 60 is 16,666,666.7, with the fraction dropped.
  EXPECT_EQ(triggers->minimumInterval(), 16'666'666ns);
  auto iterator = vn::LazyFrameTriggers::makeAsyncIterator(triggers);
  triggers->noteFrameRendered();
  EXPECT_EQ(runTask(iterator.next()), (FrameTrigger{false, false, false}));
  // The clock has not moved since the first trigger, so this is the instant from which the gap is
  // measured.
  const Clock::Instant first = clock->now();
  clock->advance(1ms);
  triggers->noteFrameRendered();
  // The frame comes 1 ms after the first trigger and is held for another 15,666,666 ns. The gap
  // runs from the last trigger and not from the frame.
  EXPECT_EQ(nextOnTime(iterator, *clock, first + 16'666'666ns), (FrameTrigger{false, false, false}));
  // Once the interval has passed, the next trigger does not wait.
  clock->advance(20ms);
  triggers->noteKeyFrameNeeded();
  EXPECT_EQ(runTask(iterator.next()), (FrameTrigger{true, false, true}));
}

TEST(LazyFrameTriggersTests, FinishEndsAWaitingConsumer) {
  auto triggers = std::make_shared<vn::LazyFrameTriggers>(60);
  vn::Strand strand;
  // The iterator is a parameter and not a capture: parameters are copied into the coroutine's
  // frame, while captures would die with this temporary lambda.
  auto handle = vn::spawn(strand, [](vn::LazyFrameTriggers::AsyncIterator iterator) -> Task<bool> {
    auto trigger = co_await iterator.next();
    co_return trigger.has_value();
  }(vn::LazyFrameTriggers::makeAsyncIterator(triggers)));
  vn::testing::settle(strand);  // the consumer waits
  triggers->finish();
  EXPECT_FALSE(runTask(handle.value()));
}

TEST(LazyFrameTriggersTests, ThirtyFramesASecondOnTheRealClock) {
  // Each frame waits for the trigger of the one before, so a loaded machine cannot bunch two frames
  // into one trigger; the real clock only spaces them, above the 60 fps cap.
  auto triggers = std::make_shared<vn::LazyFrameTriggers>(60);
  // Both counters are atomic because the producer thread reads the count while the consumer
  // changes it.
  std::atomic<int> count{0};
  std::atomic<int> overran{0};
  std::thread producer([&] {
    for (int frame = 0; frame < 30; ++frame) {
      triggers->noteFrameRendered();
      vn::testing::eventually([&] { return count.load() > frame; });
      // A gap of about 33.3 ms is longer than the 16.7 ms minimum.
      std::this_thread::sleep_for(std::chrono::microseconds(33'333));
    }
    // Ends the consumer's loop. Without it runTask would never return and the join would not be
    // reached.
    triggers->finish();
  });
  // The counters are passed as pointers for the same reason: a coroutine lambda must not rely on
  // its captures after the first suspension.
  runTask([](auto iterator, std::atomic<int>* count, std::atomic<int>* overran) -> Task<void> {
    while (auto trigger = co_await iterator.next()) {
      ++*count;
      if (trigger->overran) ++*overran;
    }
  }(vn::LazyFrameTriggers::makeAsyncIterator(triggers), &count, &overran));
  // The thread must be joined before it goes out of scope, because destroying a joinable thread
  // ends the program.
  producer.join();
  EXPECT_EQ(count.load(), 30);
  EXPECT_EQ(overran.load(), 0);
}

}  // namespace
