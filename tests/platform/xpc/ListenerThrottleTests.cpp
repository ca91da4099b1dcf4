// How a listener serves its peers no faster than they take their answers, and all of them within
// what the service holds, on a clock of the test's own.
#include <gtest/gtest.h>

#include "platform/linux/xpc/ListenerThrottle.h"

namespace {

using vnp::xpc::ListenerThrottle;
using vnp::xpc::ServiceLoad;
using namespace std::chrono_literals;
using Time = ListenerThrottle::Clock::time_point;

const Time origin = Time(1h);

TEST(ListenerThrottle, ReadingPausesWhileTooMuchWaitsAndResumesOnceWhenRelieved) {
  ListenerThrottle throttle(std::make_shared<ServiceLoad>());
  EXPECT_FALSE(throttle.pausesReading(origin));
  EXPECT_FALSE(throttle.resumesReading()) << "it never paused";

  // Answers the peer leaves untaken.
  throttle.queued(ListenerThrottle::kQueuedLimit - 1, origin);
  EXPECT_FALSE(throttle.pausesReading(origin));
  throttle.queued(1, origin);
  EXPECT_TRUE(throttle.pausesReading(origin));
  EXPECT_FALSE(throttle.resumesReading());
  throttle.unqueued(1);
  EXPECT_TRUE(throttle.resumesReading());
  EXPECT_FALSE(throttle.resumesReading()) << "once";

  // Messages of the peer its handler has not yet done with.
  for (std::size_t i = 0; i < ListenerThrottle::kInFlightLimit; ++i) throttle.handedOn();
  EXPECT_TRUE(throttle.pausesReading(origin));
  EXPECT_FALSE(throttle.deadline()) << "a slow handler is not the peer's doing";
  throttle.handled();
  EXPECT_TRUE(throttle.resumesReading());
  EXPECT_FALSE(throttle.pausesReading(origin));
}

// A small answer keeps far more than its bytes: an object or two and a place in the queue.
TEST(ListenerThrottle, SmallAnswersHoldThePeerByWhatTheyKeep) {
  ListenerThrottle throttle(std::make_shared<ServiceLoad>());
  constexpr std::size_t kBytes = 42;  // a reply dictionary with one number
  const std::size_t cost = ListenerThrottle::costOf(kBytes, 2);
  std::size_t answers = 0;
  while (!throttle.pausesReading(origin)) {
    throttle.queued(cost, origin);
    ++answers;
  }
  EXPECT_LE(answers * kBytes, ListenerThrottle::kQueuedLimit / 8) << answers << " answers held";
  EXPECT_EQ(throttle.deadline(), origin + ListenerThrottle::kStuckLimit);
}

TEST(ListenerThrottle, APeerThatLeavesItsAnswersHoldingItForTheLimitIsDropped) {
  ListenerThrottle throttle(std::make_shared<ServiceLoad>());
  throttle.queued(ListenerThrottle::kQueuedLimit - 10, origin);
  EXPECT_FALSE(throttle.deadline()) << "below the limit";
  throttle.queued(10, origin + 1s);
  EXPECT_EQ(throttle.deadline(), origin + 1s + ListenerThrottle::kStuckLimit);
  throttle.queued(10, origin + 5s);
  EXPECT_EQ(throttle.deadline(), origin + 1s + ListenerThrottle::kStuckLimit) << "counted from when it filled";
  EXPECT_FALSE(throttle.dropsAt(origin + 1s + ListenerThrottle::kStuckLimit - 1ms));
  EXPECT_TRUE(throttle.dropsAt(origin + 1s + ListenerThrottle::kStuckLimit));

  // Progress below the limit starts the count afresh.
  throttle.unqueued(30);
  EXPECT_FALSE(throttle.deadline());
  EXPECT_FALSE(throttle.dropsAt(origin + 1h));
  throttle.queued(30, origin + 20s);
  EXPECT_EQ(throttle.deadline(), origin + 20s + ListenerThrottle::kStuckLimit);
}

// Many peers each below their own limit fill the service: then any peer that leaves answers
// untaken is held and, taking none for the limit, dropped; a peer that takes its answers is served.
TEST(ListenerThrottle, PeersTogetherAreBoundByTheService) {
  auto service = std::make_shared<ServiceLoad>();
  ListenerThrottle hoarder(service), slow(service), ordinary(service), late(service);
  hoarder.queued(ServiceLoad::kQueuedLimit - 2, origin);
  late.queued(1, origin);
  EXPECT_FALSE(service->full());
  EXPECT_FALSE(late.deadline());
  slow.queued(1, origin + 1s);
  EXPECT_TRUE(service->full());
  EXPECT_TRUE(slow.pausesReading(origin + 1s)) << "one answer left untaken while the service is full";
  EXPECT_FALSE(ordinary.pausesReading(origin + 1s)) << "nothing untaken";
  EXPECT_EQ(slow.deadline(), origin + 1s + ListenerThrottle::kStuckLimit);
  EXPECT_FALSE(slow.dropsAt(origin + 1s + ListenerThrottle::kStuckLimit - 1ms));
  EXPECT_TRUE(slow.dropsAt(origin + 1s + ListenerThrottle::kStuckLimit));

  // A peer that left its answers before the service filled is held, and counted, once it asks again.
  EXPECT_TRUE(late.pausesReading(origin + 2s));
  EXPECT_EQ(late.deadline(), origin + 2s + ListenerThrottle::kStuckLimit);

  // The hoarder goes: the others' answers no longer hold them, and they are read again.
  hoarder.closed();
  EXPECT_FALSE(service->full());
  EXPECT_FALSE(late.dropsAt(origin + 2s + ListenerThrottle::kStuckLimit));
  EXPECT_FALSE(late.deadline()) << "started afresh";
  EXPECT_TRUE(late.resumesReading());
  slow.unqueued(1);
  EXPECT_TRUE(slow.resumesReading());
}

TEST(ServiceLoad, AcceptingPausesWhileTooManyAcceptedPeersWaitToBeRead) {
  ServiceLoad service;
  for (std::size_t i = 0; i < ServiceLoad::kUnreadLimit; ++i) {
    ASSERT_FALSE(service.pausesAccepting()) << i;
    service.accepted();
  }
  EXPECT_TRUE(service.pausesAccepting());
  EXPECT_FALSE(service.resumesAccepting());
  service.readOrGone();
  EXPECT_TRUE(service.resumesAccepting());
  EXPECT_FALSE(service.resumesAccepting()) << "once";
  EXPECT_FALSE(service.pausesAccepting());
}

}  // namespace
