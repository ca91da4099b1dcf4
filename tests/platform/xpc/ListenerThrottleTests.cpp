// How a listener serves a peer no faster than it takes its answers, on a clock of the test's own.
#include <gtest/gtest.h>

#include "platform/linux/xpc/ListenerThrottle.h"

namespace {

using vnp::xpc::ListenerThrottle;
using namespace std::chrono_literals;
using Time = ListenerThrottle::Clock::time_point;

const Time origin = Time(1h);

TEST(ListenerThrottle, ReadingPausesWhileTooMuchWaitsAndResumesOnceWhenRelieved) {
  ListenerThrottle throttle;
  EXPECT_TRUE(throttle.mayRead());
  EXPECT_FALSE(throttle.resumesReading()) << "it never paused";

  // Answers the peer leaves untaken.
  throttle.queued(ListenerThrottle::kQueuedLimit - 1, origin);
  EXPECT_TRUE(throttle.mayRead());
  throttle.queued(1, origin);
  EXPECT_FALSE(throttle.mayRead());
  EXPECT_FALSE(throttle.resumesReading());
  throttle.unqueued(1);
  EXPECT_TRUE(throttle.resumesReading());
  EXPECT_FALSE(throttle.resumesReading()) << "once";

  // Messages of the peer its handler has not yet done with.
  for (std::size_t i = 0; i < ListenerThrottle::kInFlightLimit; ++i) throttle.handedOn();
  EXPECT_FALSE(throttle.mayRead());
  throttle.handled();
  EXPECT_TRUE(throttle.resumesReading());
  EXPECT_TRUE(throttle.mayRead());
}

TEST(ListenerThrottle, APeerThatLeavesItsQueueFullForTheLimitIsStuck) {
  ListenerThrottle throttle;
  throttle.queued(ListenerThrottle::kQueuedLimit - 10, origin);
  EXPECT_FALSE(throttle.deadline()) << "below the limit";
  throttle.queued(10, origin + 1s);
  EXPECT_EQ(throttle.deadline(), origin + 1s + ListenerThrottle::kStuckLimit);
  throttle.queued(10, origin + 5s);
  EXPECT_EQ(throttle.deadline(), origin + 1s + ListenerThrottle::kStuckLimit) << "counted from when it filled";
  EXPECT_FALSE(throttle.isStuck(origin + 1s + ListenerThrottle::kStuckLimit - 1ms));
  EXPECT_TRUE(throttle.isStuck(origin + 1s + ListenerThrottle::kStuckLimit));

  // Progress below the limit starts the count afresh.
  throttle.unqueued(30);
  EXPECT_FALSE(throttle.deadline());
  EXPECT_FALSE(throttle.isStuck(origin + 1h));
  throttle.queued(30, origin + 20s);
  EXPECT_EQ(throttle.deadline(), origin + 20s + ListenerThrottle::kStuckLimit);
}

}  // namespace
