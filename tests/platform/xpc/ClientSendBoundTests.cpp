// A client's bound on waiting for its peer, on a clock of the test's own: no socket, no waiting.
#include <gtest/gtest.h>

#include "platform/linux/xpc/ClientSendBound.h"

namespace {

using vnp::xpc::ClientSendBound;
using namespace std::chrono_literals;
using Time = ClientSendBound::Clock::time_point;
using Requests = std::vector<std::uint64_t>;

constexpr auto kLimit = 10s;
const Time t0 = Time(1h);

ClientSendBound started() {
  ClientSendBound bound(kLimit);
  bound.start(t0);
  return bound;
}

// What the core does when the front message meets a full socket while the bound is not stalled,
// and when its deadline passes.
TEST(ClientSendBound, TheFrontMessageGoesAfterTheLimitAndLaterOnesAtOnceUntilThePeerTakesAgain) {
  auto bound = started();
  EXPECT_FALSE(bound.deadline()) << "nothing waits";
  bound.socketFull(t0 + 2s);
  EXPECT_EQ(bound.deadline(), t0 + 2s + kLimit);
  EXPECT_FALSE(bound.frontOverdue(t0 + 2s + kLimit - 1ms));
  EXPECT_TRUE(bound.frontOverdue(t0 + 2s + kLimit));
  EXPECT_FALSE(bound.withdrawsAtOnce());

  bound.withdrew();
  EXPECT_TRUE(bound.withdrawsAtOnce()) << "the peer took nothing since";
  EXPECT_FALSE(bound.deadline()) << "nothing is left to withdraw";
  bound.heard();
  EXPECT_TRUE(bound.withdrawsAtOnce()) << "speaking is not taking";

  bound.took();
  EXPECT_FALSE(bound.withdrawsAtOnce());
  bound.socketFull(t0 + 30s);
  EXPECT_EQ(bound.deadline(), t0 + 30s + kLimit) << "a full socket is waited for again";
  bound.took();
  EXPECT_FALSE(bound.deadline());
}

TEST(ClientSendBound, AWaitCountsFromTheStartForAMessageQueuedBefore) {
  auto bound = started();
  bound.socketFull(t0 - 1h);
  EXPECT_EQ(bound.deadline(), t0 + kLimit);
  bound.awaiting(7, t0 - 1h);
  bound.withdrew();
  EXPECT_EQ(bound.takeUnanswered(t0 + kLimit - 1ms), Requests{});
  EXPECT_EQ(bound.takeUnanswered(t0 + kLimit), Requests{7});
}

// A request fails once it has waited the limit while the peer is silent since a withdrawal,
// whichever of the two came last, and never while the peer speaks.
TEST(ClientSendBound, ARequestIsBoundedForAsLongAsItWaits) {
  auto bound = started();
  bound.awaiting(1, t0);
  bound.awaiting(2, t0 + 24s);
  bound.awaiting(3, t0 + 26s);
  EXPECT_FALSE(bound.deadline()) << "a peer that speaks may hold requests open";
  EXPECT_EQ(bound.takeUnanswered(t0 + 1h), Requests{});

  // Long past request 1's due time the peer stalls: request 1 fails at once, the younger two at
  // their own due times.
  bound.socketFull(t0 + 21s);
  const Time stalled = t0 + 21s + kLimit;
  ASSERT_TRUE(bound.frontOverdue(stalled));
  bound.withdrew();
  EXPECT_EQ(bound.deadline(), t0 + kLimit);
  EXPECT_EQ(bound.takeUnanswered(stalled), Requests{1});
  EXPECT_EQ(bound.deadline(), t0 + 24s + kLimit);
  EXPECT_EQ(bound.takeUnanswered(t0 + 24s + kLimit - 1ms), Requests{});
  EXPECT_EQ(bound.takeUnanswered(t0 + 24s + kLimit), Requests{2});

  // Heard from again: the last one waits on unbounded, until the peer next leaves a message.
  bound.heard();
  EXPECT_FALSE(bound.deadline());
  EXPECT_EQ(bound.takeUnanswered(t0 + 1h), Requests{});
  bound.withdrew();
  EXPECT_EQ(bound.takeUnanswered(t0 + 1h), Requests{3});
  EXPECT_FALSE(bound.deadline());
}

TEST(ClientSendBound, AnAnsweredRequestIsForgotten) {
  auto bound = started();
  bound.awaiting(1, t0);
  bound.awaiting(2, t0);
  bound.answered(1);
  bound.answered(1);
  bound.answered(99);
  bound.withdrew();
  EXPECT_EQ(bound.takeUnanswered(t0 + kLimit), Requests{2});
  EXPECT_EQ(bound.takeUnanswered(t0 + kLimit), Requests{}) << "each fails once";
}

}  // namespace
