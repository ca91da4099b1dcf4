/*
 * Checks how a wait for a device to leave a given state ends, and that the notification
 * registration behind it goes away with it. A fake device supplies the raw state number and a
 * notifier the tests post to by hand. Most tests spawn the wait on a strand, hold back until its
 * handler is registered, post or cancel, then run the task to its end and look at the registration
 * count. Posting before registration would reach no handler, so that order matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Simulator/CoreSimulatorNotifier.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
namespace cs = vnp::cs;

// With no state given, the new-state key is left out altogether, which is a different case from a
// state of the wrong type.
cs::NotificationInfo stateNotification(vnp::cf::Value kind, std::optional<vnp::cf::Value> state) {
  cs::NotificationInfo info{{cs::kNotificationKey, std::move(kind)}};
  if (state) info[cs::kNotificationNewStateKey] = std::move(*state);
  return info;
}

// Waits until the wait has registered its handler.
void awaitRegistration(const FakeDevice& device) {
  while (device.notifier_->registrationCount() == 0) std::this_thread::yield();
}

// Five posts that must be ignored come before one that qualifies. Had an earlier one ended the
// wait, this test would still pass, so it chiefly proves that the odd shapes do no harm and that
// the last post is enough.
TEST(CoreSimulatorNotifierTests, OnlyANotificationOfAnotherStateEndsTheWait) {
  auto device = std::make_shared<FakeDevice>("Phone", 2);
  Strand strand;
  TaskHandle<void> wait = spawn(strand, CoreSimulatorNotifier::resolveLeavesState(TargetState::booting, device));
  awaitRegistration(*device);

  // Each of these leaves the wait running; notifications reach the handler in order, so the last
  // one decides.
  device->notifier_->post(stateNotification("device_other", vnp::cf::Value(std::int64_t{3})));
  device->notifier_->post(stateNotification("device_state", std::nullopt));
  // The state is text here, not an integer, so it does not count as state 3.
  device->notifier_->post(stateNotification("device_state", vnp::cf::Value("3")));
  // Raw state 2 is booting, the very state being waited on, so the device has not left it.
  device->notifier_->post(stateNotification("device_state", vnp::cf::Value(std::int64_t{2})));
  device->notifier_->post(std::nullopt);
  // 42 is outside the state table and reads as unknown, which differs from booting and so ends the
  // wait.
  device->notifier_->post(stateNotification("device_state", vnp::cf::Value(std::int64_t{42})));
  runTask(wait.value());
  // Finishing ended the registration.
  EXPECT_EQ(device->notifier_->registrationCount(), 0u);
}

TEST(CoreSimulatorNotifierTests, ADeviceThatLeftTheStateAlreadyEndsTheWaitAtOnce) {
  // The device starts at 3, booted, and nothing is ever posted, so the wait can only end by
  // reading the current state itself.
  auto device = std::make_shared<FakeDevice>("Phone", 3);
  runTask(CoreSimulatorNotifier::resolveLeavesState(TargetState::booting, device));
  EXPECT_EQ(device->notifier_->registrationCount(), 0u);
}

TEST(CoreSimulatorNotifierTests, CancellationEndsTheWaitAndTheRegistration) {
  auto device = std::make_shared<FakeDevice>("Phone", 2);
  Strand strand;
  TaskHandle<void> wait = spawn(strand, CoreSimulatorNotifier::resolveLeavesState(TargetState::booting, device));
  awaitRegistration(*device);
  wait.cancel();
  EXPECT_THROW(runTask(wait.value()), std::system_error);
  EXPECT_EQ(device->notifier_->registrationCount(), 0u);
  // A qualifying notification after the end finds nothing registered.
  device->changeState(1);
}

TEST(CoreSimulatorNotifierTests, TwoQualifyingNotificationsResumeTheWaitOnce) {
  auto device = std::make_shared<FakeDevice>("Phone", 2);
  Strand strand;
  TaskHandle<void> wait = spawn(strand, CoreSimulatorNotifier::resolveLeavesState(TargetState::booting, device));
  awaitRegistration(*device);
  device->notifier_->post(stateNotification("device_state", vnp::cf::Value(std::int64_t{3})));
  device->notifier_->post(stateNotification("device_state", vnp::cf::Value(std::int64_t{4})));
  EXPECT_NO_THROW(runTask(wait.value()));
  EXPECT_TRUE(wait.isFinished());
  // The first ended the registration; later notifications find nothing to resume.
  EXPECT_EQ(device->notifier_->registrationCount(), 0u);
  device->changeState(1);
  // The finished task's result can be taken a second time, and the late state change has not
  // altered it.
  EXPECT_NO_THROW(runTask(wait.value()));
}

TEST(CoreSimulatorNotifierTests, ANotifierWithoutAManagerRegistersNothing) {
  std::atomic<int> calls = 0;
  // The manager is a null pointer, so there is nothing to register with: the handle stays 0 and
  // the notifier stays null, yet terminate() must still be callable.
  auto notifier = CoreSimulatorNotifier::make(std::shared_ptr<vnp::objc::Object>(), vnp::dispatch::Queue("test"),
                                              [&](const cs::NotificationInfo&) { ++calls; });
  EXPECT_EQ(notifier->handle(), 0u);
  EXPECT_EQ(notifier->notifier(), nullptr);
  notifier->terminate();

  auto device = std::make_shared<FakeDevice>();
  auto registered =
      CoreSimulatorNotifier::make(*device, vnp::dispatch::Queue("test"), [&](const cs::NotificationInfo&) { ++calls; });
  // A real registration gets handle 1 from the fake, which keeps it distinct from the 0 of an
  // unregistered notifier.
  EXPECT_EQ(registered->handle(), 1u);
  registered->terminate();
  registered->terminate();  // a second end is harmless
  EXPECT_EQ(device->notifier_->registrationCount(), 0u);
}

TEST(CoreSimulatorNotifierTests, RawStatesOutsideTheTableReadAsUnknown) {
  EXPECT_EQ(targetState(3), TargetState::booted);
  EXPECT_EQ(targetState(8), TargetState::unknown);
  EXPECT_EQ(targetState(99), TargetState::unknown);
}

}  // namespace
