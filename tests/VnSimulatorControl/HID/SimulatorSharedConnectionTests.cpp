// One attempt however many callers ask at once; a failure shared, then forgotten; reset() hands
// a running attempt over without cancelling it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnSimulatorControl/HID/SimulatorSharedConnection.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::eventually;
using vn::testing::runTask;
using Shared = SimulatorSharedConnection<std::shared_ptr<int>>;

// An operation whose attempts the test can count, hold at a gate and make fail. Attempts keep a
// pointer to the connector, so it has to outlive them.
struct Connector {
  std::atomic<int> attempts{0};
  std::atomic<bool> failing{false};
  // When set, attempts last until it happens; otherwise they end at once.
  std::shared_ptr<AsyncEvent<void>> gate;

  // The lambda is no coroutine itself: it passes the pointer to a static one, whose frame keeps
  // its own copy. A running attempt thus does not depend on the lambda still being there.
  Shared::Connect operation() {
    return [this]() -> Task<std::shared_ptr<int>> { return attempt(this); };
  }
  static Task<std::shared_ptr<int>> attempt(Connector* self) {
    // Read before the count moves: a test that saw the count may then change the gate.
    const std::shared_ptr<AsyncEvent<void>> gate = self->gate;
    // Fixed at the start like the gate, so a test may clear `failing` while an attempt waits and
    // that attempt still fails.
    const bool fails = self->failing;
    // The number becomes the value or part of the error text, so a result tells which attempt it
    // came from.
    const int number = ++self->attempts;
    if (gate) co_await gate->wait();
    if (fails) throw std::runtime_error("attempt " + std::to_string(number) + " failed");
    co_return std::make_shared<int>(number);
  }
};

// Calls connection() `count` times at once, opens the gate once every call has joined, and gives
// each outcome: the value, or the error text.
Task<std::vector<std::string>> concurrently(std::shared_ptr<Shared> shared, int count,
                                            std::shared_ptr<AsyncEvent<void>> gate) {
  Strand strand;
  std::vector<TaskHandle<std::shared_ptr<int>>> calls;
  // All calls go to one strand, which lets a single empty task, queued after them, show that each
  // has had its turn. The gate stays shut until then; otherwise the first attempt could end before
  // the later calls join it.
  for (int i = 0; i < count; ++i) calls.push_back(spawn(strand, shared->connection()));
  // A call joins an attempt as it starts, so every call has once the strand has run them.
  co_await spawn(strand, vn::testing::nothing()).value();
  gate->happen();
  std::vector<std::string> outcomes;
  for (auto& call : calls) {
    std::string outcome;
    try {
      auto value = co_await call.value();
      // The address is part of the outcome, so equal outcomes mean the same shared object and not
      // just equal numbers.
      outcome =
          "value " + std::to_string(*value) + " at " + std::to_string(reinterpret_cast<std::uintptr_t>(value.get()));
    } catch (const std::exception& error) {
      // Caught for each call, so one failure does not hide the outcomes of the calls after it.
      outcome = error.what();
    }
    outcomes.push_back(outcome);
  }
  co_return outcomes;
}

TEST(SimulatorSharedConnection, ConcurrentCallersShareOneAttemptAndItsValue) {
  Connector connector;
  connector.gate = std::make_shared<AsyncEvent<void>>();
  auto shared = Shared::create(connector.operation());
  auto outcomes = runTask(concurrently(shared, 10, connector.gate));
  EXPECT_EQ(connector.attempts, 1);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, outcomes.front());
  EXPECT_EQ(*runTask(shared->connection()), 1) << "kept once made";
  EXPECT_EQ(connector.attempts, 1);
}

TEST(SimulatorSharedConnection, AFailureReachesEveryJoinedCallerAndTheNextCallTriesAfresh) {
  Connector connector;
  connector.failing = true;
  connector.gate = std::make_shared<AsyncEvent<void>>();
  auto shared = Shared::create(connector.operation());
  auto outcomes = runTask(concurrently(shared, 4, connector.gate));
  EXPECT_EQ(connector.attempts, 1);
  // A second attempt would have given a different number in the text.
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "attempt 1 failed");
  connector.failing = false;
  // The gate is still set but has already happened, so attempt 2 runs through without waiting.
  EXPECT_EQ(*runTask(shared->connection()), 2);
}

TEST(SimulatorSharedConnection, ResetHandsARunningAttemptOverAndItsFailureClearsNothingLater) {
  Connector connector;
  connector.failing = true;
  auto firstGate = std::make_shared<AsyncEvent<void>>();
  connector.gate = firstGate;
  auto shared = Shared::create(connector.operation());
  auto first = spawn(Strand(), shared->connection());
  // Once the count is 1, the first attempt has taken its gate and its order to fail. Changing
  // either before that could alter the first attempt instead of the second.
  ASSERT_TRUE(eventually([&] { return connector.attempts == 1; }));
  auto handedOver = shared->reset();
  ASSERT_TRUE(handedOver);
  EXPECT_FALSE(handedOver->isFinished()) << "not cancelled";
  connector.failing = false;
  connector.gate = nullptr;
  auto second = spawn(Strand(), shared->connection());
  ASSERT_TRUE(eventually([&] { return connector.attempts == 2; }));
  // The old attempt fails only now, with the new one already stored. Waiting for its failure in
  // the next two checks gives it the chance to clear the wrong attempt before the connection is
  // asked for again.
  firstGate->happen();
  EXPECT_THROW(runTask(handedOver->outcome()), std::runtime_error);
  EXPECT_THROW(runTask(first.value()), std::runtime_error);
  EXPECT_EQ(*runTask(second.value()), 2);
  EXPECT_EQ(*runTask(shared->connection()), 2) << "the old failure did not clear the new attempt";
  EXPECT_FALSE(Shared::create(connector.operation())->reset()) << "nothing to hand over";
}

TEST(SimulatorSharedConnection, ResetIfJudgesTheStoredAttemptByTheStampTakenAsItStarted) {
  Connector connector;
  std::atomic<std::uint64_t> deviceState{3};
  // The second argument supplies the stamp. It is read as an attempt starts, so later changes to
  // deviceState do not reach attempts already stored.
  auto shared = Shared::create(connector.operation(), [&] { return deviceState.load(); });
  // True for a stamp other than 3. The first attempt, stamped 3, is therefore kept, and the one
  // started after deviceState became 2 is dropped.
  auto stampedBooted = [](const Shared::Attempt& attempt) { return attempt.stamp() != 3u; };
  EXPECT_FALSE(shared->resetIf([](const Shared::Attempt&) { return true; })) << "nothing stored";
  EXPECT_EQ(*runTask(shared->connection()), 1);
  EXPECT_FALSE(shared->resetIf(stampedBooted));
  EXPECT_EQ(*runTask(shared->connection()), 1) << "kept";

  auto dropped = shared->resetIf([](const Shared::Attempt&) { return true; });
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->stamp(), 3u);
  deviceState = 2;
  connector.gate = std::make_shared<AsyncEvent<void>>();
  auto running = spawn(Strand(), shared->connection());
  ASSERT_TRUE(eventually([&] { return connector.attempts == 2; }));
  EXPECT_TRUE(shared->resetIf(stampedBooted)) << "a running attempt has its stamp too";
  connector.gate->happen();
  // The reset took the attempt out of the store but did not stop it, so its caller still gets
  // value 2.
  EXPECT_EQ(*runTask(running.value()), 2);
}

TEST(SimulatorSharedConnection, OnlyTheBootsWayUpToTheStampedStateIsOlderThanAnAttempt) {
  constexpr std::uint64_t shutdown = 1, booting = 2, booted = 3, shuttingDown = 4;
  struct Case {
    std::uint64_t newState;
    std::optional<std::uint64_t> stamp;
    bool outdates;
  };
  // Only three rows are false: a move to booting or booted that is not past a stamp of booting or
  // booted. An equal state is not enough by itself, as shutdown after shutdown shows, and neither
  // is a smaller one, as booted against 99 shows. A missing stamp and unknown states count as
  // outdating.
  const Case cases[] = {
      {booting, booted, false},   {booted, booted, false},      {booting, booting, false},
      {booted, booting, true},    {shuttingDown, booted, true}, {shutdown, booted, true},
      {shutdown, shutdown, true}, {booted, std::nullopt, true}, {0, booted, true},
      {99, booted, true},         {~0ull, booted, true},        {booted, 99, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mayOutdate(c.newState, c.stamp), c.outdates)
        << c.newState << " after " << (c.stamp ? std::to_string(*c.stamp) : "none");
  }
}

}  // namespace
