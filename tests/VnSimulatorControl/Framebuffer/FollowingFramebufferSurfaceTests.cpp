/*
 * Checks a framebuffer surface that forwards callbacks from one screen and, when allowed to move,
 * switches them to another screen as the active display changes. Each test builds a fixture over
 * the fake screens A, B and C, registers a recorder, and pushes configurations into the stream
 * that the surface subscribed to. The surface takes them on its own task, so tests wait for a log
 * line or an event count before they assert. Recorded events are short texts, which lets one
 * comparison cover both content and order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "VnSimulatorControl/Framebuffer/FollowingFramebufferSurface.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"

namespace {

using namespace vn;
using namespace vn::testing;
using Movement = FollowingFramebufferSurface::Movement;
using Config = SimulatorDisplayConfiguration;

// The generation number is what the recorder prints, so activeOn("B", 7) shows up as
// "configuration 7" and different numbers tell configurations apart.
Config activeOn(const std::string& id, std::uint64_t generation = 1) {
  Config configuration;
  configuration.generation = generation;
  configuration.active = Config::ActiveDisplay::identified(testDisplay(id));
  return configuration;
}

// With no id the transition has no known target. The generation keeps its default, so these
// configurations are recorded as "configuration 0".
Config transitioningTo(std::optional<std::string> id) {
  Config configuration;
  configuration.phase = Config::Phase::transitioning(id ? std::optional(testDisplay(*id)) : std::nullopt);
  return configuration;
}

using vn::testing::eventually;

// What one registration received, in order.
struct Received {
  // Callbacks arrive on the follow task or on a test's own thread while the test polls, so reads
  // and writes both take this lock.
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard guard(mutex);
    events.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so the caller can compare it while further events arrive.
  std::vector<std::string> all() {
    std::lock_guard guard(mutex);
    return events;
  }
};

// The lambdas given to the surface capture this fixture. The surface is declared last, so its
// reference is released before the feed, mutex and counters that those lambdas use.
struct FollowingSurfaceFixture {
  std::map<std::string, std::shared_ptr<FakeFramebufferSurface>> screens;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  // The producing end of the latest subscription, set by the follow task.
  std::mutex feedMutex;
  std::optional<BufferedStream<Config>::Continuation> feed;
  std::atomic<int> subscriptions = 0;
  std::atomic<int> locates = 0;
  std::shared_ptr<FollowingFramebufferSurface> surface;

  explicit FollowingSurfaceFixture(std::optional<std::string> current = "A",
                                   Movement movement = Movement::followsActiveDisplay,
                                   std::optional<Config> known = std::nullopt) {
    for (const char* id : {"A", "B", "C"}) {
      screens[id] = std::make_shared<FakeFramebufferSurface>();
      // The letter's character code serves as the surface id, which lets the recorder cast it
      // back: 'B' becomes id 66 and is printed as "surface B".
      screens[id]->current = surfaceWithID(id[0]);
    }
    // Screen A is the starting surface even when current is empty; in that case the surface merely
    // has no display id for it yet.
    surface = FollowingFramebufferSurface::make(
        current, screens["A"], movement,
        [this] {
          BufferedStream<Config> stream;
          {
            std::lock_guard lock(feedMutex);
            feed = stream.continuation();
          }
          // Raised after the feed is stored, so a test that sees the new count also finds the new
          // feed.
          ++subscriptions;
          return stream;
        },
        [this](std::string id) -> Task<std::shared_ptr<FramebufferSurface>> {
          // Counted before the lookup, so a failed attempt counts too. The text thrown below ends
          // up in the "staying on display" log line.
          ++locates;
          auto found = screens.find(id);
          if (found == screens.end()) throw std::runtime_error("no screen " + id);
          co_return found->second;
        },
        logger, std::move(known));
  }

  vnp::fnd::UUID registerInto(const std::shared_ptr<Received>& received) {
    vnp::fnd::UUID token;
    surface->registerCallbacks(
        token,
        [received](const IOSurfaceRef& s) {
          received->add("surface " + (s ? std::string(1, static_cast<char>(s->id())) : std::string("nil")));
        },
        [received] { received->add("frame"); },
        [received](const Config& c) { received->add("configuration " + std::to_string(c.generation)); });
    return token;
  }
  void push(const Config& configuration) {
    // Subscribing happens on the follow task some time after registration, so the feed may still
    // be empty here. A failed assertion leaves this helper, not the calling test.
    ASSERT_TRUE(eventually([&] { return latestFeed().has_value(); }));
    latestFeed()->yield(configuration);
  }
  std::optional<BufferedStream<Config>::Continuation> latestFeed() {
    std::lock_guard lock(feedMutex);
    return feed;
  }
  bool logged(const std::string& line) {
    // Polls the whole log for an exact line, so a message written before this call is found as
    // well.
    return eventually([&] {
      auto messages = logger->messages();
      return std::find(messages.begin(), messages.end(), line) != messages.end();
    });
  }
};

TEST(FollowingFramebufferSurfaceTests, FixedForwardsConfigurationsAndNeverMoves) {
  FollowingSurfaceFixture f("A", Movement::fixed);
  auto received = std::make_shared<Received>();
  f.registerInto(received);
  // A fixed surface passes on a configuration that names B, but looks nothing up and keeps its one
  // registration on A.
  f.push(activeOn("B", 7));
  ASSERT_TRUE(eventually([&] { return received->all().size() == 1; }));
  EXPECT_EQ(received->all(), std::vector<std::string>{"configuration 7"});
  EXPECT_EQ(f.locates, 0);
  EXPECT_EQ(f.screens["A"]->registrations(), 1u);
  EXPECT_EQ(f.surface->immediatelyAvailableSurface(), f.screens["A"]->current);
}

// A consumer that mounts as it registers learns how the screen is turned before anything is followed.
TEST(FollowingFramebufferSurfaceTests, TheKnownConfigurationReachesTheFirstRegistrationAtOnce) {
  FollowingSurfaceFixture f("A", Movement::followsActiveDisplay, activeOn("A", 4));
  auto received = std::make_shared<Received>();
  f.registerInto(received);
  // There is no wait before this check: the known configuration has to be delivered inside
  // registerCallbacks itself.
  EXPECT_EQ(received->all(), std::vector<std::string>{"configuration 4"});
  f.push(activeOn("A", 5));
  ASSERT_TRUE(eventually([&] { return received->all().size() == 2; }));
  EXPECT_EQ(received->all().back(), "configuration 5");
  // Both configurations name A, which is already the current display, so no screen is looked up.
  EXPECT_EQ(f.locates, 0);
}

TEST(FollowingFramebufferSurfaceTests, FollowsTheActiveAndTheIncomingDisplay) {
  FollowingSurfaceFixture f(std::nullopt);
  auto received = std::make_shared<Received>();
  f.registerInto(received);
  f.push(activeOn("B", 2));
  ASSERT_TRUE(f.logged("Framebuffer: following display B, previously unidentified"));
  // The recorder's registration has moved: B holds it and A was never registered with.
  EXPECT_EQ(f.screens["A"]->registrations(), 0u);
  EXPECT_EQ(f.screens["B"]->registrations(), 1u);
  // No target, or the same target: nothing happens.
  f.push(transitioningTo(std::nullopt));
  f.push(activeOn("B", 3));
  // An unresolved active display gives no target, so the surface stays on B, yet the configuration
  // is still forwarded.
  Config unresolved;
  unresolved.active = Config::ActiveDisplay::unresolved();
  f.push(unresolved);
  // An incoming display is followed before the transition settles.
  f.push(transitioningTo("C"));
  ASSERT_TRUE(f.logged("Framebuffer: following display C, previously B"));
  // Five configurations lead to two lookups, one for B and one for C. In the events below, a
  // configuration comes before the surface of the move it causes.
  EXPECT_EQ(f.locates, 2);
  EXPECT_EQ(f.surface->currentDisplayUniqueID(), "C");
  EXPECT_EQ(received->all(),
            (std::vector<std::string>{"configuration 2", "surface B", "configuration 0", "configuration 3",
                                      "configuration 0", "configuration 0", "surface C"}));
}

TEST(FollowingFramebufferSurfaceTests, AFailedMoveRollsBackAndStays) {
  FollowingSurfaceFixture f;
  std::vector<std::shared_ptr<Received>> received;
  // Three registrations make the move fail part of the way through, after B has already taken one
  // that must be undone.
  for (int i = 0; i < 3; ++i) {
    received.push_back(std::make_shared<Received>());
    f.registerInto(received.back());
  }
  // B takes one registration, then refuses the next.
  int accepted = 0;
  f.screens["B"]->duringRegistration = [&](FakeFramebufferSurface::Callbacks&) {
    if (++accepted == 2) f.screens["B"]->refuse = "B is busy";
  };
  f.push(activeOn("B"));
  ASSERT_TRUE(f.logged("Framebuffer: staying on display A, as display B could not be captured: B is busy"));
  // The registration B had accepted is withdrawn, while A still holds its three.
  EXPECT_EQ(f.screens["B"]->registrations(), 0u);
  EXPECT_EQ(f.screens["A"]->registrations(), 3u);
  // The old gate stayed open.
  f.screens["A"]->frame();
  // No "surface B" appears, although B took one registration before the move failed. The frame
  // proves that A's callbacks still get through.
  for (auto& r : received) EXPECT_EQ(r->all(), (std::vector<std::string>{"configuration 1", "frame"}));
  // A screen that cannot be located.
  f.push(activeOn("Z"));
  // Here the lookup itself fails, and the surface again stays on A and logs the reason.
  ASSERT_TRUE(f.logged("Framebuffer: staying on display A, as display Z could not be captured: no screen Z"));
}

TEST(FollowingFramebufferSurfaceTests, LastUnregistrationStopsFollowingAndTheNextReplaysFirst) {
  FollowingSurfaceFixture f;
  auto first = std::make_shared<Received>();
  auto token = f.registerInto(first);
  f.push(Config{});
  ASSERT_TRUE(eventually([&] { return first->all().size() == 1; }));
  // Keeps the old continuation, because the next subscription replaces the one stored in the
  // fixture.
  auto oldFeed = *f.latestFeed();
  // This was the sole registration, so removing it also releases A and ends the following.
  f.surface->unregisterCallbacks(token);
  EXPECT_EQ(f.screens["A"]->registrations(), 0u);
  // The stopped task no longer takes configurations from its stream.
  oldFeed.yield(activeOn("B"));
  auto second = std::make_shared<Received>();
  f.registerInto(second);
  // The replay is the last configuration taken while following, generation 0. Had the stopped task
  // taken activeOn("B"), its generation 1 would show here.
  EXPECT_EQ(second->all(), std::vector<std::string>{"configuration 0"});
  // The fixture still holds the old feed, so push alone would not wait for the new one. Two
  // subscriptions mean that the feed has been replaced.
  ASSERT_TRUE(eventually([&] { return f.subscriptions == 2; }));
  f.push(activeOn("C", 4));
  ASSERT_TRUE(f.logged("Framebuffer: following display C, previously A"));
  EXPECT_EQ(second->all(), (std::vector<std::string>{"configuration 0", "configuration 4", "surface C"}));
  EXPECT_EQ(first->all(), std::vector<std::string>{"configuration 0"});
}

TEST(FollowingFramebufferSurfaceTests, NothingFromTheOldSurfaceArrivesAfterAMove) {
  // The test races two threads, so it is repeated to give different interleavings a chance.
  for (int round = 0; round < 20; ++round) {
    FollowingSurfaceFixture f;
    auto received = std::make_shared<Received>();
    f.registerInto(received);
    // Copies of A's callbacks let the test keep firing them after the move has unregistered them
    // from A.
    auto oldCallbacks = f.screens["A"]->registered();
    std::atomic<bool> moved = false, stop = false;
    std::atomic<int> afterMove = 0;
    // The old surface keeps firing from its own thread while the move happens.
    std::thread old([&] {
      while (!stop) {
        // Read before firing, so afterMove counts passes whose callbacks all began after the move
        // was seen as finished.
        const bool movedBefore = moved;
        for (auto& c : oldCallbacks) c.frameRendered();
        if (movedBefore) ++afterMove;
      }
    });
    f.push(activeOn("B"));
    ASSERT_TRUE(f.logged("Framebuffer: following display B, previously A"));
    // The move waited for any callback already past the gate.
    const auto countAtMove = received->all().size();
    moved = true;
    ASSERT_TRUE(eventually([&] { return afterMove > 50; }));
    stop = true;
    old.join();
    // More than 50 late passes added no event, so the old callbacks are shut off and not merely
    // slow.
    EXPECT_EQ(received->all().size(), countAtMove);
  }
}

}  // namespace
