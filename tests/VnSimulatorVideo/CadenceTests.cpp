#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorVideo/Cadence/CadenceStats.h"
#include "VnSimulatorVideo/Cadence/FrameCadence.h"
#include "VnSimulatorVideo/Cadence/LazyFrameTriggers.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using vn::CadenceClock;
using vn::FrameTrigger;
using vn::Task;
using vn::testing::runTask;

// Ticks that move only when a test or a wait moves them; every wait is recorded.
struct ManualTicks {
  // Far from zero, as a host's tick counter is.
  std::atomic<std::uint64_t> now{1'000'000'000};
  std::vector<std::uint64_t> waits;

  CadenceClock clock() {
    return CadenceClock{[this] { return now.load(); },
                        {1, 1},
                        [this](std::uint64_t until) -> Task<void> {
                          waits.push_back(until);
                          if (now.load() < until) now.store(until);
                          co_return;
                        }};
  }
};

constexpr FrameTrigger kOnTime{};
constexpr FrameTrigger kOverran{false, true, false};

TEST(FrameCadenceTests, FirstTriggerAtOnceThenOnAFixedGrid) {
  ManualTicks ticks;
  vn::FrameCadence::Iterator cadence(30, ticks.clock());
  EXPECT_EQ(cadence.intervalMach(), 33'333'333u);
  ticks.now += 100'000'000;  // the first trigger comes at once however late it is asked for
  EXPECT_EQ(runTask(cadence.next()), kOnTime);
  EXPECT_TRUE(ticks.waits.empty());

  // The second was due one interval after creation: asked late, it is an overrun.
  EXPECT_EQ(runTask(cadence.next()), kOverran);
  const std::uint64_t grid = 1'000'000'000 + 4 * 33'333'333u;
  EXPECT_EQ(cadence.nextDeadlineMach(), grid);
  EXPECT_EQ(runTask(cadence.next()), kOnTime);
  EXPECT_EQ(ticks.waits, std::vector<std::uint64_t>{grid});
}

TEST(FrameCadenceTests, ExactlyAtTheDeadlineIsLateAndAStallSkipsToTheGrid) {
  ManualTicks ticks;
  vn::FrameCadence::Iterator cadence(30, ticks.clock());
  runTask(cadence.next());
  const std::uint64_t interval = cadence.intervalMach();
  const std::uint64_t deadline = cadence.nextDeadlineMach();
  ticks.now = deadline;
  EXPECT_EQ(runTask(cadence.next()), kOverran);
  EXPECT_TRUE(ticks.waits.empty());

  const std::uint64_t d = cadence.nextDeadlineMach();
  ticks.now = d + interval * 7 / 2;
  EXPECT_EQ(runTask(cadence.next()), kOverran);
  EXPECT_EQ(cadence.nextDeadlineMach(), d + 4 * interval);
  EXPECT_EQ(runTask(cadence.next()), kOnTime);
}

TEST(FrameCadenceTests, ARateBeyondTheClockIsHeldAtOneTick) {
  ManualTicks ticks;
  vn::FrameCadence::Iterator cadence(2'000'000'000, ticks.clock());
  EXPECT_EQ(cadence.intervalMach(), 1u);
}

TEST(FrameCadenceTests, CancellationEndsAWaitingNextPromptly) {
  vn::FrameCadence::Iterator cadence(1);
  vn::Strand strand;
  auto handle = vn::spawn(strand, [](vn::FrameCadence::Iterator iterator) -> Task<int> {
    int triggers = 0;
    while (co_await iterator.next()) ++triggers;
    co_return triggers;
  }(cadence));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  handle.cancel();
  EXPECT_EQ(runTask(handle.value()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(CadenceStatsTests, LinePerWindowWithSampleStandardDeviation) {
  std::uint64_t now = 0;
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  vn::CadenceStats stats(
      33'333'333, logger, [&] { return now; }, 1.0);
  stats.record(5'000'000, false);
  now = 5'000'000'000;
  stats.record(5'000'000, true);
  now = 6'000'000'000;
  stats.record(10'000'000, false);
  now = 10'000'000'000;
  stats.record(20'000'000, false);
  EXPECT_EQ(
      logger->messages(),
      (std::vector<std::string>{
          "Cadence stats (5.0s): 2 pushes, 1 overruns, push duration avg 5.0 ms / max 5.0 ms, jitter stddev 0.0 "
          "ms (budget: 33.3 ms)",
          "Cadence stats (5.0s): 2 pushes, 0 overruns, push duration avg 15.0 ms / max 20.0 ms, jitter stddev 7.1 "
          "ms (budget: 33.3 ms)"}));
}

TEST(CadenceStatsTests, OnePushInAWindowHasNoJitter) {
  std::uint64_t now = 0;
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  vn::CadenceStats stats(
      100'000'000, logger, [&] { return now; }, 1.0);
  now = 6'000'000'000;
  stats.record(3'000'000, false);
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
         t.noteKeyFrameNeeded();
         t.noteFrameRendered();
       },
       {true, false, false}},
      {"a signal alone", [](auto& t) { t.signal(); }, {false, false, true}},
      {"a key need alone", [](auto& t) { t.noteKeyFrameNeeded(); }, {true, false, true}},
      {"a hundred frames",
       [](auto& t) {
         for (int i = 0; i < 100; ++i) t.noteFrameRendered();
       },
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualTicks ticks;
    auto triggers = std::make_shared<vn::LazyFrameTriggers>(60, ticks.clock());
    auto iterator = vn::LazyFrameTriggers::makeAsyncIterator(triggers);
    c.events(*triggers);
    EXPECT_EQ(runTask(iterator.next()), c.expected);
    EXPECT_TRUE(ticks.waits.empty());
    triggers->finish();
    EXPECT_EQ(runTask(iterator.next()), std::nullopt);
  }
}

TEST(LazyFrameTriggersTests, TriggersAreAtLeastAMinimumIntervalApart) {
  ManualTicks ticks;
  auto triggers = std::make_shared<vn::LazyFrameTriggers>(60, ticks.clock());
  EXPECT_EQ(triggers->minimumIntervalMach(), 16'666'666u);
  auto iterator = vn::LazyFrameTriggers::makeAsyncIterator(triggers);
  triggers->noteFrameRendered();
  EXPECT_EQ(runTask(iterator.next()), (FrameTrigger{false, false, false}));
  const std::uint64_t first = ticks.now;
  ticks.now += 1'000'000;
  triggers->noteFrameRendered();
  EXPECT_EQ(runTask(iterator.next()), (FrameTrigger{false, false, false}));
  EXPECT_GE(ticks.now - first, 16'666'666u);
  EXPECT_EQ(ticks.waits, std::vector<std::uint64_t>{first + 16'666'666});
}

TEST(LazyFrameTriggersTests, FinishEndsAWaitingConsumer) {
  auto triggers = std::make_shared<vn::LazyFrameTriggers>(60);
  vn::Strand strand;
  auto handle = vn::spawn(strand, [](vn::LazyFrameTriggers::AsyncIterator iterator) -> Task<bool> {
    auto trigger = co_await iterator.next();
    co_return trigger.has_value();
  }(vn::LazyFrameTriggers::makeAsyncIterator(triggers)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  triggers->finish();
  EXPECT_FALSE(runTask(handle.value()));
}

TEST(LazyFrameTriggersTests, ThirtyFramesASecondOnTheRealClock) {
  // Each frame waits for the trigger of the one before, so a loaded machine cannot bunch two frames
  // into one trigger; the real clock only spaces them, above the 60 fps cap.
  auto triggers = std::make_shared<vn::LazyFrameTriggers>(60);
  std::atomic<int> count{0};
  std::atomic<int> overran{0};
  std::thread producer([&] {
    for (int frame = 0; frame < 30; ++frame) {
      triggers->noteFrameRendered();
      vn::testing::eventually([&] { return count.load() > frame; });
      std::this_thread::sleep_for(std::chrono::microseconds(33'333));
    }
    triggers->finish();
  });
  runTask([](auto iterator, std::atomic<int>* count, std::atomic<int>* overran) -> Task<void> {
    while (auto trigger = co_await iterator.next()) {
      ++*count;
      if (trigger->overran) ++*overran;
    }
  }(vn::LazyFrameTriggers::makeAsyncIterator(triggers), &count, &overran));
  producer.join();
  EXPECT_EQ(count.load(), 30);
  EXPECT_EQ(overran.load(), 0);
}

}  // namespace
