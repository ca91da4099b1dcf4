// The operation lease under cancellation: first come, first served, and a cancelled waiter leaves
// the queue.
#include <gtest/gtest.h>

#include "VnSimulatorControl/HID/SimulatorHIDOperation.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::eventually;
using vn::testing::runTask;

// Takes the lease, notes its name, and holds the lease until `letGo` happens.
Task<void> holder(std::shared_ptr<SimulatorHIDOperationLease> lease, std::string name,
                  std::shared_ptr<std::vector<std::string>> order, std::shared_ptr<AsyncEvent<>> letGo) {
  // The body's values go in as parameters, which are copied into the coroutine's frame, so they do
  // not depend on the lambda object's lifetime.
  co_await lease->withLease([](std::string name, std::shared_ptr<std::vector<std::string>> order,
                               std::shared_ptr<AsyncEvent<>> letGo) -> Task<void> {
    order->push_back(name);
    if (letGo) co_await letGo->wait();
  }(name, order, letGo));
}

TEST(SimulatorHIDOperationLease, WaitersGetTheLeaseInTheirOrderAndACancelledOneLeavesTheQueue) {
  auto lease = SimulatorHIDOperationLease::create();
  auto order = std::make_shared<std::vector<std::string>>();
  auto letGo = std::make_shared<AsyncEvent<>>();
  const Strand strand;
  auto first = spawn(strand, holder(lease, "first", order, letGo));
  // The lease must be held before anyone else asks, or "a" could find it free and never queue.
  ASSERT_TRUE(eventually([&] { return lease->isInUse(); }));
  std::vector<TaskHandle<void>> waiters;
  for (const char* name : {"a", "b", "c"}) {
    waiters.push_back(spawn(strand, holder(lease, name, order, nullptr)));
    // Waiting for the count after each spawn fixes the queue order as a, b, c; spawning alone does
    // not promise it.
    ASSERT_TRUE(eventually([&] { return lease->waiting() == waiters.size(); })) << name;
  }
  // Cancelled while "first" still holds the lease, so "b" is withdrawn from the middle of the
  // queue.
  waiters[1].cancel();
  EXPECT_TRUE(eventually([&] { return lease->waiting() == 2u; })) << "the cancelled waiter left the queue";
  letGo->happen();
  runTask(first.value());
  runTask(waiters[0].value());
  runTask(waiters[2].value());
  // The cancelled task ends in an exception, and "b" is absent from the order because its body
  // never ran.
  EXPECT_THROW(runTask(waiters[1].value()), std::exception);
  EXPECT_EQ(*order, (std::vector<std::string>{"first", "a", "c"}));
  EXPECT_FALSE(lease->isInUse());
}

}  // namespace
