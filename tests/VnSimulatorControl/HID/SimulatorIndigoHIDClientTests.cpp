// The Indigo client's acknowledgements on a fake legacy client that completes when told: failures
// reported once, a bounded wait, at most one settlement per message, a disposed client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHIDClient.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::runTask;

class FakeLegacyClient final : public vnp::sk::SimDeviceLegacyHIDClient {
 public:
  std::shared_ptr<vnp::objc::Object> initWithDevice(const std::shared_ptr<vnp::cs::SimDevice>&,
                                                    vnp::fnd::ErrorRef*) override {
    return shared_from_this();
  }
  void sendWithMessage(void* message, bool freeWhenDone, vnp::dispatch::Queue queue,
                       std::function<void(vnp::fnd::ErrorRef)> completion) override {
    if (freeWhenDone) std::free(message);
    std::lock_guard guard(mutex_);
    sent_.push_back({std::move(queue), std::move(completion)});
  }
  // Calls the completion of the message sent `index`-th (from 0) on its queue.
  void complete(std::size_t index, vnp::fnd::ErrorRef error = nullptr) {
    std::lock_guard guard(mutex_);
    auto [queue, completion] = sent_.at(index);
    queue.async([completion, error] { completion(error); });
  }
  // Returns once the completions called so far on that message's queue have run.
  void delivered(std::size_t index) {
    std::unique_lock guard(mutex_);
    auto queue = sent_.at(index).first;
    guard.unlock();
    queue.sync([] {});
  }
  std::size_t sent() {
    std::lock_guard guard(mutex_);
    return sent_.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<vnp::dispatch::Queue, std::function<void(vnp::fnd::ErrorRef)>>> sent_;
};

vnp::fnd::ErrorRef deliveryError(int code) { return std::make_shared<vnp::fnd::Error>("com.example.Indigo", code); }

int codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const vnp::fnd::Error& error) {
    return static_cast<int>(error.code());
  }
  return 0;
}

TEST(SimulatorIndigoHIDClient, AcknowledgementsReportTheFirstFailureOnceAndThenSucceed) {
  auto legacy = std::make_shared<FakeLegacyClient>();
  auto client = SimulatorIndigoHIDClient::make(legacy);
  runTask(client->acknowledged());  // nothing pending
  runTask(client->send({1, 2, 3}));
  runTask(client->send({4}));
  legacy->complete(0, deliveryError(7));
  legacy->complete(1);
  EXPECT_EQ(codeOf([&] { runTask(client->acknowledged()); }), 7);
  runTask(client->acknowledged());

  // A failure while nobody waits is kept for the next waiter.
  runTask(client->send({5}));
  legacy->complete(2, deliveryError(8));
  legacy->delivered(2);
  EXPECT_EQ(codeOf([&] { runTask(client->acknowledged()); }), 8);
}

TEST(SimulatorIndigoHIDClient, AnAcknowledgementThatNeverComesFailsTheWaitInTime) {
  auto legacy = std::make_shared<FakeLegacyClient>();
  auto client = SimulatorIndigoHIDClient::make(legacy, 0.1);
  runTask(client->send({1}));
  runTask(client->send({2}));
  legacy->complete(0);
  legacy->complete(0);  // a second call for one message changes nothing
  try {
    runTask(client->acknowledged());
    FAIL() << "acknowledged";
  } catch (const SimulatorHIDError& error) {
    EXPECT_EQ(error.description(), "The legacy HID client did not acknowledge 1 Indigo message(s) within 0.1 seconds");
  }
  legacy->complete(1);
  runTask(client->acknowledged());
}

TEST(SimulatorIndigoHIDClient, ADisposedClientRefusesSends) {
  auto legacy = std::make_shared<FakeLegacyClient>();
  auto client = SimulatorIndigoHIDClient::make(legacy);
  client->dispose();
  try {
    runTask(client->send({1}));
    FAIL() << "sent";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(error.is<SimulatorHIDError::ClientDisposed>());
  }
  EXPECT_EQ(legacy->sent(), 0u);
  runTask(client->acknowledged());  // nothing became pending
}

}  // namespace
