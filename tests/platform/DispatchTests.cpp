#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vnp/dispatch/Queue.h"
#include "vnp/dispatch/StrictTimer.h"
#include "vnp/dispatch/Time.h"

namespace {

using vnp::dispatch::DedicatedQueue;
using vnp::dispatch::Queue;

std::string threadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(DispatchTests, AQueueRunsItsWorkInOrderOneAtATime) {
  Queue queue("com.quorvel.test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlap = false;
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      if (running.fetch_add(1) != 0) overlap = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  queue.sync([] {});
  EXPECT_FALSE(overlap);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchTests, SyncRethrowsAndRunsInPlaceOnItsOwnQueue) {
  Queue queue("com.quorvel.test.sync");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("no"); }), std::runtime_error);
  bool inner = false;
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { inner = true; });
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchTests, AsyncAfterWaitsAtLeastTheDelay) {
  Queue queue("com.quorvel.test.after");
  std::promise<std::uint64_t> ran;
  const std::uint64_t start = vnp::dispatch::machAbsoluteTime();
  queue.asyncAfter(std::chrono::milliseconds(30), [&] { ran.set_value(vnp::dispatch::machAbsoluteTime()); });
  EXPECT_GE(ran.get_future().get() - start, 30'000'000u);
}

TEST(DispatchTests, ADedicatedQueueHasANamedThreadOfItsOwn) {
  DedicatedQueue queue("com.quorvel.test.dedicated-reader");
  std::string name;
  std::thread::id id;
  queue.sync([&] {
    name = threadName();
    id = std::this_thread::get_id();
  });
  // Linux keeps 15 characters of a name: the end of the label.
  EXPECT_EQ(name, "edicated-reader");
  // Blocking it leaves other queues running.
  std::promise<void> release;
  queue.async([&] { release.get_future().wait(); });
  Queue other("com.quorvel.test.other");
  bool ran = false;
  other.sync([&] { ran = true; });
  EXPECT_TRUE(ran);
  release.set_value();
  queue.sync([&] { EXPECT_EQ(std::this_thread::get_id(), id); });
}

TEST(DispatchTests, AQueueWithATargetRunsItsWorkOnTheTargetInOrder) {
  DedicatedQueue target("com.quorvel.test.target");
  Queue queue("com.quorvel.test.targeted", target);
  std::thread::id targetThread;
  target.sync([&] { targetThread = std::this_thread::get_id(); });
  // While the target is busy, the queue's work waits for it.
  std::promise<void> release;
  target.async([&] { release.get_future().wait(); });
  std::vector<int> order;
  bool elsewhere = false;
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      elsewhere = elsewhere || std::this_thread::get_id() != targetThread || !queue.isCurrent();
      order.push_back(i);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time it would take to run elsewhere
  EXPECT_TRUE(order.empty());
  release.set_value();
  queue.sync([] {});
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchTests, ClocksAreMonotonicAndAgree) {
  const std::uint64_t first = vnp::dispatch::machAbsoluteTime();
  const double seconds = vnp::dispatch::currentMediaTime();
  const std::uint64_t second = vnp::dispatch::machAbsoluteTime();
  EXPECT_LE(first, second);
  EXPECT_GE(seconds, static_cast<double>(first) / 1e9 - 1e-6);
  EXPECT_LE(seconds, static_cast<double>(second) / 1e9 + 1e-6);
  EXPECT_EQ(vnp::dispatch::machTimebase().numer, 1u);
  EXPECT_EQ(vnp::dispatch::machTimebase().denom, 1u);
}

TEST(DispatchTests, AStrictTimerFiresOnceOnItsQueueAfterTheDeadline) {
  Queue queue("com.quorvel.test.frame-cadence");
  vnp::dispatch::StrictTimer timer(queue);
  std::promise<std::pair<std::uint64_t, bool>> fired;
  const std::uint64_t deadline = vnp::dispatch::machAbsoluteTime() + 20'000'000;
  timer.scheduleAt(deadline, [&] { fired.set_value({vnp::dispatch::machAbsoluteTime(), queue.isCurrent()}); });
  auto [at, onQueue] = fired.get_future().get();
  EXPECT_GE(at, deadline);
  EXPECT_TRUE(onQueue);

  // A replaced or cancelled shot does not run, even when it is already due: both happen here
  // in one step of the queue, before any handler can run there.
  std::atomic<int> shots{0};
  queue.sync([&] {
    timer.scheduleAt(0, [&] { ++shots; });
    timer.scheduleAt(0, [&] { shots += 10; });
    timer.cancel();
  });
  // Handlers reach the queue in order, so this one runs after whatever came before it.
  std::promise<int> last;
  timer.scheduleAt(0, [&] { last.set_value(shots += 100); });
  EXPECT_EQ(last.get_future().get(), 100);

  // A shot cancelled long before its deadline lets go of its handler at once, also on a timer whose
  // earlier shot went off.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  timer.scheduleAt(vnp::dispatch::machAbsoluteTime() + 60'000'000'000, [token = std::move(token)] {});
  timer.cancel();
  for (int waited = 0; !held.expired() && waited < 200; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(held.expired());
}

// The voluntary context switches of the process's thread of that name so far, read once the count
// held still for 20 ms: a thread still at work has its next switch ahead of it.
std::uint64_t switchesOfThread(const std::string& name) {
  auto read = [&]() -> std::optional<std::uint64_t> {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string found;
      std::getline(comm, found);
      if (found.empty() || !name.ends_with(found)) continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stoull(line.substr(line.find(':') + 1));
      }
    }
    return std::nullopt;
  };
  std::optional<std::uint64_t> last = read();
  for (int attempt = 0; attempt < 100 && last; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::optional<std::uint64_t> now = read();
    if (now == last) return *now;
    last = now;
  }
  ADD_FAILURE() << "no settled thread " << name;
  return 0;
}

// A sleep cancels its timer once its shot went off, and again as the timer goes: neither wakes the
// timer thread, which a cadence would otherwise pay for on every frame.
TEST(DispatchTests, CancellingAStrictTimerWithNothingPendingWakesNoThread) {
  Queue queue("com.quorvel.test.frame-cadence");
  const std::string thread = "com.quorvel.vnplatform.strict-timer";
  // Each round woke the thread at least once before; now nothing does, but the odd wake of its own.
  constexpr std::uint64_t kRounds = 20;
  std::uint64_t wakes = 0;
  for (std::uint64_t round = 0; round < kRounds; ++round) {
    std::optional<vnp::dispatch::StrictTimer> timer(std::in_place, queue);
    std::promise<void> fired;
    timer->scheduleAt(0, [&] { fired.set_value(); });
    fired.get_future().get();
    const std::uint64_t before = switchesOfThread(thread);
    timer->cancel();
    timer->cancel();  // as the timer goes
    wakes += switchesOfThread(thread) - before;
    timer.reset();
  }
  EXPECT_LT(wakes, kRounds / 4);
}

TEST(DispatchMainDeathTest, TheMainThreadServesTheMainQueueForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::thread::id mainThread = std::this_thread::get_id();
        Queue worker("com.quorvel.test.to-main");
        worker.async([mainThread] {
          Queue::main().async([mainThread] {
            const bool onMain = std::this_thread::get_id() == mainThread && Queue::main().isCurrent();
            std::_Exit(onMain ? 7 : 1);
          });
        });
        vnp::dispatch::dispatchMain();
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
