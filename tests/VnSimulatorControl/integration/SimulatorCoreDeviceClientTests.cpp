/*
 * Runs SimulatorCoreDeviceClient against an XPC listener living in the test process. The client's
 * connector asks the fake simulator for its state and, once that is booted, for a connection; the
 * fake points it at the listener's address, and the listener's reply travels back to the client.
 * Counters on both sides show how often the client connected and asked, which is how caching is
 * proved. The version test checks the same rule for a value read through a callback, and the
 * messages built from it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::runTask;
namespace xpc = vnp::xpc;

// A motion service answering every request with the capabilities, counting what it was asked.
class MotionService {
 public:
  // The process id and the test's name keep addresses apart between runs and tests. GoogleTest
  // knows a current test only while one runs, so this must be constructed inside a test body.
  MotionService() {
    address_ = "vnsim-test/" + std::to_string(::getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The handlers hold the shared state and not this, so an event delivered late never touches a
    // destroyed service.
    listener_ = xpc::Listener::create(address_, queue_, [shared = shared_](std::shared_ptr<xpc::Connection> peer) {
      shared->peers.push_back(peer);
      // A strong capture would make the connection's own handler keep it alive; the peers vector
      // holds the owning reference instead.
      std::weak_ptr<xpc::Connection> weak = peer;
      peer->setEventHandler([shared, weak](const xpc::ObjectRef& event) {
        auto reply = xpc::Dictionary::createReply(event);
        auto connection = weak.lock();
        // Events that yield no reply leave here, before the counter, so they never show up in
        // requests().
        if (!reply || !connection) return;
        ++shared->requests;
        shared->lastAction = xpc::as<xpc::Dictionary>(event)->getString("CoreDevice.actionIdentifier").value_or("");
        auto output = xpc::Dictionary::create();
        output->set("deviceMotionState", xpc::Bool::create(true));
        reply->set("CoreDevice.output", output);
        connection->send(reply);
      });
      peer->resume();
    });
  }
  ~MotionService() {
    listener_->cancel();
    // Emptied on the listener's queue, after the cancel, because the accept handler appends to the
    // same vector.
    queue_.sync([shared = shared_] { shared->peers.clear(); });
  }
  const std::string& address() const { return address_; }
  int requests() const { return shared_->requests; }
  // Unlike the atomic request count, the action is a plain string, so it is copied out on the
  // queue.
  std::string lastAction() {
    std::string action;
    queue_.sync([&] { action = shared_->lastAction; });
    return action;
  }

 private:
  struct Shared {
    std::atomic<int> requests{0};
    std::string lastAction;
    std::vector<std::shared_ptr<xpc::Connection>> peers;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string address_;
  vnp::dispatch::Queue queue_{"test.motion.service"};
  std::shared_ptr<xpc::Listener> listener_;
};

// Ignores the service name and connects every lookup to the one address. The state is read afresh
// on each call, so a test can boot the simulator midway.
class FakeSimulator : public SimulatorXPCNamespace {
 public:
  explicit FakeSimulator(std::string address) : address_(std::move(address)) {}
  std::atomic<TargetState> state{TargetState::booted};
  std::atomic<int> lookups{0};
  TargetState simulatorState() override { return state; }
  std::shared_ptr<xpc::Connection> lookup(const std::string&) override {
    ++lookups;
    return xpc::Connection::createFromEndpoint(*xpc::Endpoint::create(address_));
  }
  Task<void> bootFinished() override { co_return; }

 private:
  std::string address_;
};

TEST(SimulatorCoreDeviceClientTests, MotionCapabilitiesAreAskedOnceAndFailuresAreNotKept) {
  MotionService service;
  auto simulator = std::make_shared<FakeSimulator>(service.address());
  simulator->state = TargetState::booting;
  auto client = SimulatorCoreDeviceClient::create("UDID", SimulatorXPCConnector(simulator),
                                                  [] { return CoreDeviceVersion::parse("506.7"); });
  {
    auto error = thrown<SimulatorCoreDeviceError>([&] { runTask(client->motionCapabilities()); });
    EXPECT_EQ(error.description(),
              "Simulator CoreDevice service unavailable: com.apple.coredevice.feature.monitormotion: the simulator "
              "is Booting, not booted");
  }
  EXPECT_EQ(simulator->lookups, 0);

  simulator->state = TargetState::booted;
  // The service's output carries just the motion state, so the other field comes back empty.
  EXPECT_EQ(runTask(client->motionCapabilities()), (MotionCapabilities{std::nullopt, true}));
  EXPECT_EQ(runTask(client->motionCapabilities()), (MotionCapabilities{std::nullopt, true}));
  // Two successful calls made one request over one lookup: the second was answered from what the
  // client kept. The earlier failure was not kept, or the first of these would have thrown too.
  EXPECT_EQ(service.requests(), 1);
  EXPECT_EQ(simulator->lookups, 1);
  EXPECT_EQ(service.lastAction(), "com.apple.coredevice.action.querymotioncapabilities");
}

TEST(SimulatorCoreDeviceClientTests, TheVersionIsReadUntilOneReadSucceeds) {
  int reads = 0;
  auto client =
      SimulatorCoreDeviceClient::create("UDID", SimulatorXPCConnector(std::make_shared<FakeSimulator>("x")), [&reads] {
        // The first call fails on "bad", the second gives 506.7, and the third version() is served
        // without a read, leaving reads at 2.
        if (++reads == 1) return CoreDeviceVersion::parse("bad");
        return CoreDeviceVersion::parse("506.7");
      });
  EXPECT_THROW(client->version(), SimulatorCoreDeviceError);
  EXPECT_EQ(client->version().string, "506.7");
  EXPECT_EQ(client->version().string, "506.7");
  EXPECT_EQ(reads, 2);

  // Equal arguments still give distinct messages: the device identifier repeats, while each
  // request gets its own invocation identifier.
  auto first = xpc::as<xpc::Dictionary>(client->request("a", CoreDeviceEmptyInput{}));
  auto second = xpc::as<xpc::Dictionary>(client->request("a", CoreDeviceEmptyInput{}));
  EXPECT_EQ(first->getString("CoreDevice.deviceIdentifier"), "UDID");
  EXPECT_EQ(second->getString("CoreDevice.deviceIdentifier"), "UDID");
  EXPECT_NE(first->getString("CoreDevice.invocationIdentifier"), second->getString("CoreDevice.invocationIdentifier"));
  EXPECT_EQ(first->getString("CoreDevice.invocationIdentifier")->size(), 36u);
}

}  // namespace
