// How a listener serves its peers no faster than they take their answers, and all of them within
// what the service holds, on a clock of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/xpc/ListenerThrottle.h"
#include "platform/linux/xpc/Socket.h"

namespace {

using vnp::xpc::AcceptPacing;
using vnp::xpc::ListenerThrottle;
using vnp::xpc::ServiceLoad;
using vnp::xpc::seqpacket::ioThread;
using namespace std::chrono_literals;
using Time = ListenerThrottle::Clock::time_point;

const Time origin = Time(1h);

// A service's load is the I/O thread's to count, so the steps run there, as its listeners' do.
void onIOThread(const std::function<void()>& steps) { vnp::xpc::seqpacket::ioQueue().sync(steps); }

TEST(ListenerThrottle, ReadingPausesWhileTooMuchWaitsAndResumesOnceWhenRelieved) {
  onIOThread([] {
    ioThread.assertHeld();
    ListenerThrottle throttle(std::make_shared<ServiceLoad>());
    EXPECT_FALSE(throttle.pausesReading(origin));
    EXPECT_FALSE(throttle.resumesReading()) << "it never paused";

    // Answers the peer leaves untaken.
    throttle.queued(ListenerThrottle::kPeerCostLimit - 1, origin);
    EXPECT_FALSE(throttle.pausesReading(origin));
    throttle.queued(1, origin);
    EXPECT_TRUE(throttle.pausesReading(origin));
    EXPECT_FALSE(throttle.resumesReading());
    throttle.unqueued(1);
    EXPECT_TRUE(throttle.resumesReading());
    EXPECT_FALSE(throttle.resumesReading()) << "once";

    // Small messages of the peer its handler has not yet done with, by their number.
    const std::size_t small = ListenerThrottle::costOf(42, 2, 0);
    for (std::size_t i = 0; i < ListenerThrottle::kInFlightLimit; ++i) throttle.handedOn(small);
    EXPECT_TRUE(throttle.pausesReading(origin));
    EXPECT_FALSE(throttle.deadline()) << "a slow handler is not the peer's doing";
    throttle.handled(small);
    EXPECT_TRUE(throttle.resumesReading());
    EXPECT_FALSE(throttle.pausesReading(origin));
  });
}

// Messages waiting for their handler hold the peer by what they keep: a few of the largest, or a
// few hundred descriptors, where their number alone let 256 through.
TEST(ListenerThrottle, MessagesWaitingForTheirHandlerHoldThePeerByWhatTheyKeep) {
  onIOThread([] {
    ioThread.assertHeld();
    struct Message {
      const char* name;
      std::size_t cost;
      std::size_t atMost;  // read before the peer is held
    };
    for (const Message& message : {
             Message{"1 MiB of data", ListenerThrottle::costOf(1u << 20, 2, 0), 2},
             Message{"64 descriptors", ListenerThrottle::costOf(2000, 66, 64), 4},
             Message{"one number", ListenerThrottle::costOf(42, 2, 0), ListenerThrottle::kInFlightLimit},
         }) {
      SCOPED_TRACE(message.name);
      ListenerThrottle throttle(std::make_shared<ServiceLoad>());
      std::size_t read = 0;
      while (!throttle.pausesReading(origin)) {
        throttle.handedOn(message.cost);
        ++read;
      }
      EXPECT_LE(read, message.atMost);
      EXPECT_FALSE(throttle.deadline());
      for (std::size_t i = 0; i < read; ++i) throttle.handled(message.cost);
      EXPECT_TRUE(throttle.resumesReading());
    }
  });
}

// Peers each below their own limit fill the service's handlers: then a peer with messages waiting
// is read no more until they catch up, and one with none is served.
TEST(ListenerThrottle, MessagesWaitingForHandlersAreBoundByTheService) {
  onIOThread([] {
    ioThread.assertHeld();
    auto service = std::make_shared<ServiceLoad>();
    std::vector<std::unique_ptr<ListenerThrottle>> senders;
    const std::size_t cost = ListenerThrottle::kPeerCostLimit - 1;
    while (!service->handlersFull()) {
      senders.push_back(std::make_unique<ListenerThrottle>(service));
      senders.back()->handedOn(cost);
    }
    EXPECT_LE(senders.size() * cost, ServiceLoad::kHandedOnLimit + cost);
    ListenerThrottle quiet(service);
    EXPECT_FALSE(quiet.pausesReading(origin)) << "nothing waiting of its own";
    EXPECT_TRUE(senders.front()->pausesReading(origin));
    EXPECT_FALSE(senders.front()->deadline()) << "not dropped for the service's slowness";
    // A closed peer's messages count until their handlers are done with them.
    EXPECT_FALSE(senders.back()->closed());
    EXPECT_TRUE(service->handlersFull());
    senders.back()->handled(cost);
    EXPECT_FALSE(service->handlersFull());
    EXPECT_TRUE(senders.front()->resumesReading());
  });
}

// A small answer keeps far more than its bytes: an object or two and a place in the queue.
TEST(ListenerThrottle, SmallAnswersHoldThePeerByWhatTheyKeep) {
  onIOThread([] {
    ioThread.assertHeld();
    ListenerThrottle throttle(std::make_shared<ServiceLoad>());
    constexpr std::size_t kBytes = 42;  // a reply dictionary with one number
    const std::size_t cost = ListenerThrottle::costOf(kBytes, 2, 0);
    std::size_t answers = 0;
    while (!throttle.pausesReading(origin)) {
      throttle.queued(cost, origin);
      ++answers;
    }
    EXPECT_LE(answers * kBytes, ListenerThrottle::kPeerCostLimit / 8) << answers << " answers held";
    EXPECT_EQ(throttle.deadline(), origin + ListenerThrottle::kStuckLimit);
  });
}

TEST(ListenerThrottle, APeerThatLeavesItsAnswersHoldingItForTheLimitIsDropped) {
  onIOThread([] {
    ioThread.assertHeld();
    ListenerThrottle throttle(std::make_shared<ServiceLoad>());
    throttle.queued(ListenerThrottle::kPeerCostLimit - 10, origin);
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
  });
}

// Many peers each below their own limit fill the service: then any peer that leaves answers
// untaken is held and, taking none for the limit, dropped; a peer that takes its answers is served.
TEST(ListenerThrottle, PeersTogetherAreBoundByTheService) {
  onIOThread([] {
    ioThread.assertHeld();
    auto service = std::make_shared<ServiceLoad>();
    ListenerThrottle hoarder(service), slow(service), ordinary(service), late(service);
    hoarder.queued(ServiceLoad::kAnswersLimit - 2, origin);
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
  });
}

TEST(AcceptPacing, AcceptingPausesWhileTooManyAcceptedPeersWaitToBeRead) {
  onIOThread([] {
    ioThread.assertHeld();
    AcceptPacing service(std::make_shared<ServiceLoad>());
    for (std::size_t i = 0; i < AcceptPacing::kUnreadLimit; ++i) {
      ASSERT_FALSE(service.pausesAccepting()) << i;
      service.accepted(origin + i * 1s);
    }
    EXPECT_TRUE(service.pausesAccepting());
    EXPECT_FALSE(service.resumesAccepting());
    service.readOrGone();
    EXPECT_TRUE(service.resumesAccepting());
    EXPECT_FALSE(service.resumesAccepting()) << "once";
    EXPECT_FALSE(service.pausesAccepting());
  });
}

// Accepts as fast as the pace allows, each as soon as it may, from `from` until `until`: how many.
int acceptAsFastAsAllowed(std::vector<AcceptPacing>& listeners, Time from, Time until) VN_REQUIRES(ioThread) {
  int accepts = 0;
  for (Time now = from; now < until;) {
    bool tookAny = false;
    std::optional<Time> next;
    for (auto& listener : listeners) {
      if (const auto wait = listener.waitsUntil(now)) {
        next = next ? std::min(*next, *wait) : *wait;
        continue;
      }
      listener.accepted(now);
      listener.readOrGone();
      ++accepts;
      tookAny = true;
    }
    if (!tookAny) now = *next;
  }
  return accepts;
}

// A listener takes a burst at once, then a steady rate; time it leaves unused builds the burst up
// again, no further. All the listeners of a process together keep to the process's own.
TEST(AcceptPacing, AcceptsComeAtARateAfterABurstPerListenerAndPerProcess) {
  using vnp::xpc::AcceptRate;
  onIOThread([] {
    ioThread.assertHeld();
    std::vector<AcceptPacing> one;
    one.emplace_back(std::make_shared<ServiceLoad>());
    EXPECT_EQ(acceptAsFastAsAllowed(one, origin, origin + 1ms), AcceptRate::kListenerBurst) << "the burst, at once";
    EXPECT_NEAR(acceptAsFastAsAllowed(one, origin + 1ms, origin + 10s), 10 * AcceptRate::kListenerRate, 2)
        << "then the rate";
    EXPECT_EQ(acceptAsFastAsAllowed(one, origin + 1h, origin + 1h + 1ms), AcceptRate::kListenerBurst)
        << "an hour unused gives the burst back, no more";

    const auto process = std::make_shared<ServiceLoad>();
    std::vector<AcceptPacing> many;
    const int listeners = 2 * AcceptRate::kProcessBurst / AcceptRate::kListenerBurst;
    for (int i = 0; i < listeners; ++i) many.emplace_back(process);
    EXPECT_EQ(acceptAsFastAsAllowed(many, origin, origin + 1ms), AcceptRate::kProcessBurst);
    EXPECT_NEAR(acceptAsFastAsAllowed(many, origin + 1ms, origin + 10s), 10 * AcceptRate::kProcessRate, 2)
        << "however many listeners";
  });
}

// Only peers that never ask are paced: a client that opens a connection for each question keeps its
// quiet speed, and what is given back never grows the burst past its size.
TEST(AcceptPacing, APeerThatAsksGivesItsAcceptBack) {
  using vnp::xpc::AcceptRate;
  onIOThread([] {
    ioThread.assertHeld();
    std::vector<AcceptPacing> one;
    auto& service = one.emplace_back(std::make_shared<ServiceLoad>());
    for (int i = 0; i < 10 * AcceptRate::kProcessBurst; ++i) {
      ASSERT_FALSE(service.waitsUntil(origin)) << "asking peer " << i;
      service.accepted(origin);
      service.readOrGone();
      service.asked();
    }
    for (int i = 0; i < AcceptRate::kListenerBurst; ++i) {
      ASSERT_FALSE(service.waitsUntil(origin)) << "silent peer " << i;
      service.accepted(origin);
      service.readOrGone();
    }
    EXPECT_TRUE(service.waitsUntil(origin)) << "the burst, and no more, for peers that never ask";
    service.asked();
    EXPECT_FALSE(service.waitsUntil(origin)) << "one asked: one more at once";

    // Peers that ask only once the burst has grown whole again give back nothing more.
    const auto later = origin + 1h;
    for (int i = 0; i < AcceptRate::kListenerBurst; ++i) service.asked();
    EXPECT_EQ(acceptAsFastAsAllowed(one, later, later + 1ms), AcceptRate::kListenerBurst);
  });
}

}  // namespace
