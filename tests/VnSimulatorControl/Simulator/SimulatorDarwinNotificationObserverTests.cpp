/*
 * Checks the subscription to a simulator's Darwin notifications: how it is set up, how it ends,
 * and how its signals turn into values. The fixture captures the observation call made on the fake
 * device, so a test decides when the completion runs and with which token and error. A successful
 * subscription holds two things, the device's token and a handler for state changes, and the tests
 * count token invalidations and registered handlers to see that both are released exactly once.
 * Callbacks run on the observation's own queue, so a test drains that queue before it reads the
 * counts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorDarwinNotificationObserver.h"
#include "VnSimulatorControl/Simulator/SimulatorNotificationObservationError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::FakeToken;
using vn::testing::runTask;
using Error = SimulatorNotificationObservationError;

// A device whose observation completes only when the test says so.
struct ObserverFixture {
  // The default raw state 3 is booted, the state a subscription needs. The device callback
  // captures this, so the fixture must outlive every observation call, and the promise it fills
  // accepts only one such call per fixture.
  ObserverFixture(std::uint64_t state = 3) : device(std::make_shared<FakeDevice>("Test Phone", state)) {
    simulator = Simulator::fromSimDevice(device, nullptr, SimulatorHIDEventLogging::redacted, {});
    device->onObserve = [this](FakeDevice::Observe observe) { observed.set_value(std::move(observe)); };
  }
  // Waits for the observation call and completes it on its queue.
  FakeDevice::Observe complete(std::shared_ptr<vnp::objc::Object> token, vnp::fnd::ErrorRef error) {
    // Blocks until the device has been asked to observe. Calling this again reuses the stored
    // call, so the same completion can be run twice.
    auto observe = observation();
    observe.queue.async([completion = observe.completion, token, error] { completion(token, error); });
    return observe;
  }
  // A promise gives out its future only once, so the first result is kept in call and later
  // callers get a copy of it.
  FakeDevice::Observe observation() {
    if (!call) call = observed.get_future().get();
    return *call;
  }
  // Counts the state-change handlers now registered with the device: 1 while a subscription lives,
  // 0 once it has ended.
  std::size_t stateHandlers() const { return device->notifier_->registrationCount(); }
  // Every callback of the device so far has run: they all come on the observation's queue.
  void settle() {
    observation().queue.sync([] {});
  }

  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<Simulator> simulator;
  std::promise<FakeDevice::Observe> observed;
  std::optional<FakeDevice::Observe> call;
};

// Runs the four combinations of token and error through one completion each. Only a token without
// an error succeeds. An error wins over a token that comes with it, and that token must still be
// invalidated, while a completion with neither becomes MissingToken.
TEST(SimulatorDarwinNotificationObserverTests, TheRegistrationProtocolReleasesEverythingOnce) {
  struct Case {
    const char* name;
    bool token;
    bool error;
    bool succeeds;
  };
  const Case cases[] = {
      {"a token", true, false, true},
      {"an error", false, true, false},
      {"an error with a token", true, true, false},
      {"neither", false, false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ObserverFixture fixture;
    auto subscribing = spawn(Strand(), SimulatorDarwinNotificationObserver::subscribe(fixture.simulator, "n"));
    auto token = test.token ? std::make_shared<FakeToken>() : nullptr;
    fixture.complete(token, test.error ? vn::testing::simError(7) : nullptr);
    if (test.succeeds) {
      auto subscription = runTask(subscribing.value());
      EXPECT_EQ(fixture.stateHandlers(), 1u);
      subscription.cancel();
      // The second cancel must change nothing: the token's count stays at 1.
      subscription.cancel();
      EXPECT_EQ(token->invalidations, 1);
      EXPECT_EQ(fixture.stateHandlers(), 0u);
      // Ending by cancellation is not a failure, so failure() stays null and the stream of changes
      // simply ends with nullopt.
      EXPECT_EQ(subscription.failure(), nullptr);
      EXPECT_EQ(runTask(subscription.changes->next()), std::nullopt);
    } else if (test.error) {
      EXPECT_THROW(runTask(subscribing.value()), vnp::fnd::Error);
      // The subscriber never sees this token, so the failed subscription itself has to invalidate
      // it.
      if (token) EXPECT_EQ(token->invalidations, 1);
    } else {
      {
        auto error = vn::testing::thrown<Error>([&] { runTask(subscribing.value()); });
        EXPECT_EQ(error, Error(Error::MissingToken{}));
      }
    }
    // Lets callbacks still on the queue run first, so that none of them can alter the count after
    // it is read.
    fixture.settle();
    EXPECT_EQ(fixture.stateHandlers(), 0u);
  }
}

// Covers a completion that arrives when nobody is waiting any more. The token it brings has no
// owner, so it must be invalidated on arrival instead of being kept.
TEST(SimulatorDarwinNotificationObserverTests, ALateTokenAfterTheSubscriberWasCancelledIsUndoneAtOnce) {
  ObserverFixture fixture;
  auto subscribing = spawn(Strand(), SimulatorDarwinNotificationObserver::subscribe(fixture.simulator, "n"));
  // Waits until the device has received the call, so that the cancel hits a pending observation
  // and not a task that has yet to start.
  fixture.observation();
  subscribing.cancel();
  EXPECT_THROW(runTask(subscribing.value()), asio::system_error);
  auto token = std::make_shared<FakeToken>();
  fixture.complete(token, nullptr);
  // A second completion must not register anything either.
  auto extra = std::make_shared<FakeToken>();
  // Runs the stored completion a second time with a different token; each token must be
  // invalidated once, whichever completion brought it.
  fixture.complete(extra, nullptr);
  fixture.settle();
  EXPECT_EQ(token->invalidations, 1);
  EXPECT_EQ(extra->invalidations, 1);
  EXPECT_EQ(fixture.stateHandlers(), 0u);
}

// The subscription is cancelled and then destroyed at the end of the inner scope. Its destructor
// must see that the release is done, or the token would count 2 invalidations.
TEST(SimulatorDarwinNotificationObserverTests, CancellingThenDroppingReleasesOnce) {
  ObserverFixture fixture;
  auto subscribing = spawn(Strand(), SimulatorDarwinNotificationObserver::subscribe(fixture.simulator, "n"));
  auto token = std::make_shared<FakeToken>();
  fixture.complete(token, nullptr);
  {
    auto subscription = runTask(subscribing.value());
    subscription.cancel();
  }
  EXPECT_EQ(token->invalidations, 1);
  EXPECT_EQ(fixture.stateHandlers(), 0u);
}

TEST(SimulatorDarwinNotificationObserverTests, OnlyABootedSupportingDeviceIsObserved) {
  ObserverFixture shutDown(1);
  {
    auto error = vn::testing::thrown<Error>(
        [&] { runTask(SimulatorDarwinNotificationObserver::subscribe(shutDown.simulator, "n")); });
    EXPECT_EQ(error, Error(Error::NotBooted{}));
    EXPECT_STREQ(error.what(), "The simulator must be booted to observe Darwin notifications");
  }
  // The total over the device's lifetime is 0, so the booted check comes before any registration,
  // not after one that was then undone.
  EXPECT_EQ(shutDown.device->notifier_->registrationsEver(), 0u);

  ObserverFixture unsupported;
  // This device is booted but cannot observe, which separates Unsupported from NotBooted.
  unsupported.device->observes = false;
  {
    auto error = vn::testing::thrown<Error>(
        [&] { runTask(SimulatorDarwinNotificationObserver::subscribe(unsupported.simulator, "n")); });
    EXPECT_EQ(error, Error(Error::Unsupported{}));
  }
}

// Checks first which notifications are ignored, then that a real change to state 4 ends a stream
// of values while a read is still running. The value of that read must be dropped and the consumer
// given NotBooted.
TEST(SimulatorDarwinNotificationObserverTests, LeavingBootedEndsChangesAndValuesEvenMidRead) {
  ObserverFixture fixture;
  auto subscribing = spawn(Strand(), SimulatorDarwinNotificationObserver::subscribe(fixture.simulator, "n"));
  auto token = std::make_shared<FakeToken>();
  fixture.complete(token, nullptr);
  auto subscription = runTask(subscribing.value());
  // Copied out now because the subscription is moved into values() further down.
  auto failure = subscription.failure;

  // Dictionaries of any other shape say nothing.
  using vnp::cf::Value;
  // Each entry misses by one thing: another notification name, no state, the state as text, a
  // number for the name, or state 3, which is still booted.
  const vnp::cs::NotificationInfo ignored[] = {
      {{"notification", Value("other")}, {"new_state", Value(4)}},
      {{"notification", Value("device_state")}},
      {{"notification", Value("device_state")}, {"new_state", Value("4")}},
      {{"notification", Value(3)}, {"new_state", Value(4)}},
      {{"notification", Value("device_state")}, {"new_state", Value(3)}},
  };
  for (const auto& info : ignored) fixture.device->notifier_->post(info);
  fixture.device->notifier_->post(std::nullopt);
  fixture.settle();
  EXPECT_EQ(failure(), nullptr);

  // Two promises steer the read: reading tells the test that it has begun, release lets it finish.
  // The reader holds them by shared ownership, so they last as long as it does.
  auto reading = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  int reads = 0;
  auto values = SimulatorDarwinNotificationObserver::values<int>(
      std::move(subscription), [&reads, reading, released](bool initial) -> Task<int> {
        ++reads;
        // Only the initial read blocks; a later one would return at once but still raise the count
        // checked at the end.
        if (!initial) co_return 0;
        reading->set_value();
        // A read that takes until the device has shut down.
        released.wait();
        co_return 1;
      });
  // From here the first read is known to be under way, so the state change that follows truly
  // lands in the middle of it.
  reading->get_future().wait();
  fixture.device->notifier_->post(
      vnp::cs::NotificationInfo{{"notification", Value("device_state")}, {"new_state", Value(4)}});
  // The shutdown must be handled before the read is released; otherwise the value 1 could be
  // delivered first.
  fixture.settle();
  release->set_value();
  {
    auto error = vn::testing::thrown<Error>([&] { runTask(values.next()); });
    EXPECT_EQ(error, Error(Error::NotBooted{}));
  }
  // The change of state ended the stream without causing another read.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(token->invalidations, 1);
  EXPECT_EQ(fixture.stateHandlers(), 0u);
}

// Two signals that arrive before the consumer looks must count as one. The first half checks this
// on the raw changes, the second on the reads made by values().
TEST(SimulatorDarwinNotificationObserverTests, SignalsWhileTheConsumerIsBusyCoalesceIntoOneTickAndOneRead) {
  ObserverFixture fixture;
  auto subscribing = spawn(Strand(), SimulatorDarwinNotificationObserver::subscribe(fixture.simulator, "n"));
  auto observe = fixture.complete(std::make_shared<FakeToken>(), nullptr);
  auto subscription = runTask(subscribing.value());
  observe.handler("n");
  observe.handler("n");
  // This takes the single tick that stands for both signals.
  EXPECT_TRUE(runTask(subscription.changes->next()).has_value());
  // Ended now, a second buffered tick would still be delivered.
  subscription.cancel();
  EXPECT_EQ(runTask(subscription.changes->next()), std::nullopt);

  ObserverFixture reading;
  auto again = spawn(Strand(), SimulatorDarwinNotificationObserver::subscribe(reading.simulator, "n"));
  auto signals = reading.complete(std::make_shared<FakeToken>(), nullptr);
  std::atomic<int> reads = 0;
  // Both signals are sent before values() starts, so they are already waiting when the initial
  // read is made.
  signals.handler("n");
  signals.handler("n");
  // Each read returns the count before it, so the initial read gives 0 and the one caused by the
  // signals gives 1.
  auto values = SimulatorDarwinNotificationObserver::values<int>(runTask(again.value()),
                                                                 [&reads](bool) -> Task<int> { co_return reads++; });
  // The first read's value may itself be replaced by the newer one before it is taken.
  auto value = runTask(values.next());
  // Consumer and reader race: if 0 is taken before the second read replaces it, one more next() is
  // needed to reach 1.
  if (value == 0) value = runTask(values.next());
  EXPECT_EQ(value, 1);
  reading.settle();
  // One initial read and one for the two signals make 2; without coalescing there would be 3.
  EXPECT_EQ(reads, 2);
}

}  // namespace
