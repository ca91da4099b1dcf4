// The DTUHID connection against a service on a real socket: the probe and its attempts with a
// clock that records the pauses instead of sleeping, the boot wait, writes and flushes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/HID/SimulatorDTUHIDConnection.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/XPCValue.h"
#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/XPCTestService.h"
#include "vnp/posix/Descriptor.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::Inbox;
using vn::testing::RecordingLogger;
using vn::testing::runTask;
namespace xpc = vnp::xpc;

constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";

// A HID service that answers messages with reply as told and keeps every message it gets.
struct HIDService {
  enum class Answer { reply, error };
  // Atomic because the test body sets it while the handler, run for the service's queue, reads it.
  std::atomic<Answer> answer{Answer::reply};
  Inbox<std::shared_ptr<xpc::Dictionary>> messages;
  vnp::dispatch::Queue queue{"hid-service"};
  // The process id and test name keep runs side by side from meeting at the same address.
  std::string address = "vnsim-test/" + std::to_string(::getpid()) + "/dtuhid/" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Holds the accepted connections for the life of the service, since the handlers refer to them
  // only weakly.
  std::vector<std::shared_ptr<xpc::Connection>> peers;
  // Declared last because its handler uses the members above: they exist before the first peer can
  // arrive, and the listener is destroyed before them.
  std::shared_ptr<xpc::Listener> listener = xpc::Listener::create(address, queue, [this](auto peer) {
    peers.push_back(peer);
    // A strong pointer in the connection's own handler would form a cycle and the connection would
    // never be freed.
    std::weak_ptr<xpc::Connection> weak = peer;
    peer->setEventHandler([this, weak](const xpc::ObjectRef& event) {
      auto message = xpc::as<xpc::Dictionary>(event);
      auto connection = weak.lock();
      // Events that are not dictionaries, such as connection errors, are passed over, as is a
      // message whose connection has gone.
      if (!message || !connection) return;
      // Recorded before any answer goes out, so a client that has its reply can count on the
      // message being in the inbox.
      messages.push(message);
      // Ordinary writes stop here; only a message that asks for a reply, such as the probe, gets
      // one.
      if (!message->expectsReply()) return;
      if (answer == Answer::error) {
        return connection->sendReply(message, xpc::Error::create(xpc::Error::Kind::Other, "refused"));
      }
      connection->send(xpc::Dictionary::createReply(message));
    });
    peer->resume();
  });
  ~HIDService() { listener->cancel(); }
};

// A simulator that is booted (or booting until bootFinished()) and vends the service, or not.
class FakeNamespace final : public SimulatorXPCNamespace {
 public:
  FakeNamespace(std::string address, TargetState state) : address_(std::move(address)), state_(state) {}
  TargetState simulatorState() override { return state_; }
  // Counts the lookup before deciding its result, so failed ones count too. Each successful lookup
  // makes a new connection to the address.
  std::shared_ptr<xpc::Connection> lookup(const std::string& service) override {
    ++lookups;
    if (!vended) {
      throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::LookupFailed{
          service, std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 405)});
    }
    return xpc::Connection::createFromEndpoint(xpc::Endpoint(address_));
  }
  // Finishes without suspending and flips the state to booted, so whoever waited sees a booted
  // simulator when it asks again.
  Task<void> bootFinished() override {
    ++bootWaits;
    state_ = TargetState::booted;
    co_return;
  }
  std::atomic<int> lookups{0};
  std::atomic<int> bootWaits{0};
  // Set before connecting; false makes lookup throw as if the simulator did not offer the service.
  bool vended = true;

 private:
  std::string address_;
  std::atomic<TargetState> state_;
};

// Puts a service, a clock and a recording logger around each test. The default logger is global,
// so it is swapped in the constructor and restored in the destructor, or later tests would log
// into this one's recorder.
struct Fixture : ::testing::Test {
  HIDService service;
  // Each pause moves the clock on at once and is recorded.
  std::shared_ptr<vn::testing::ManualClock> clock = std::make_shared<vn::testing::ManualClock>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  // Read while the members are initialised, before the constructor body installs the recorder;
  // afterwards it would save the recorder itself.
  Logger previous = ControlCoreGlobalConfiguration::defaultLogger();
  Fixture() {
    clock->skipSleeps();
    ControlCoreGlobalConfiguration::setDefaultLogger(logger);
    // Tests compare the complete list of messages, so recording has to start from empty.
    logger->clear();
  }
  ~Fixture() override { ControlCoreGlobalConfiguration::setDefaultLogger(previous); }

  // Blocks until the connection is ready or throws, which lets a test catch the connect errors
  // directly.
  std::shared_ptr<SimulatorDTUHIDConnection> connect(std::shared_ptr<FakeNamespace> space) {
    return runTask(SimulatorDTUHIDConnection::connect(SimulatorXPCConnector(space), kDigitizer, clock));
  }
  // Brings the clock's durations to milliseconds so they compare directly with literals such as
  // 200ms. The pause made while connecting is included, not just those of later flushes.
  std::vector<std::chrono::milliseconds> pauses() const {
    std::vector<std::chrono::milliseconds> pauses;
    for (auto pause : clock->sleepsTaken())
      pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
    return pauses;
  }
  std::shared_ptr<FakeNamespace> simulator(TargetState state = TargetState::booted) {
    return std::make_shared<FakeNamespace>(service.address, state);
  }
};

using DTUHIDConnection = Fixture;

TEST_F(DTUHIDConnection, AnAnsweredProbeConnectsAfterAFurtherPause) {
  auto connection = connect(simulator());
  auto probe = service.messages.next();
  ASSERT_TRUE(probe);
  // The whole message is compared, so an extra key in the probe fails the test just as a missing
  // one does.
  EXPECT_EQ(
      XPCValue(*probe),
      XPCValue::dictionary(
          {{"messageType", XPCValue::string("IndigoKeyboardButtonEvent")},
           {"isBarrier", XPCValue::boolean(true)},
           {"featureIdentifier", XPCValue::string(kDigitizer)},
           {"payload", XPCValue::dictionary({{"usageCode", XPCValue::uint64(0)}, {"state", XPCValue::uint64(2)}})}}));
  // A single 200ms pause means the first attempt was answered: a refused one would have added
  // 4000ms.
  EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>{200ms});
  EXPECT_TRUE(logger->messages().empty()) << ::testing::PrintToString(logger->messages());
}

TEST_F(DTUHIDConnection, AProbeRefusedFiveTimesEndsUnresponsiveAfterFourPauses) {
  // Set before connecting, so that the very first probe is refused.
  service.answer = HIDService::Answer::error;
  try {
    connect(simulator());
    FAIL() << "connected";
  } catch (const SimulatorHIDError& error) {
    const auto* unresponsive = std::get_if<SimulatorHIDError::DTUHIDUnresponsive>(&error.value());
    ASSERT_TRUE(unresponsive) << error.description();
    EXPECT_EQ(unresponsive->attempts, 5);
    // Only the middle of the text is checked: the service's own word "refused" must reach the
    // description.
    EXPECT_NE(error.description().find(" attempts (refused) \u2014 "), std::string::npos) << error.description();
  }
  // Round brackets give four entries of 4000ms each. Five attempts have four gaps, so there is no
  // pause after the last refusal; the 16 seconds pass only on the manual clock.
  EXPECT_EQ(pauses(), std::vector<std::chrono::milliseconds>(4, 4000ms));
  auto lines = logger->messages();
  ASSERT_EQ(lines.size(), 5u);
  // Attempts are numbered from 1 in the text but the list starts at 0, so "attempt 1 of 5" is
  // lines[0].
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(lines[n - 1].starts_with("dtuhidd did not answer the liveness probe (attempt " + std::to_string(n) +
                                         " of 5): "))
        << lines[n - 1];
  }
}

TEST_F(DTUHIDConnection, AServiceNotVendedFailsAtOnceAndABootingSimulatorIsAwaitedOnce) {
  auto unvended = simulator();
  unvended->vended = false;
  try {
    connect(unvended);
    FAIL() << "connected";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(error.is<SimulatorHIDError::DTUHIDServiceNotVended>()) << error.description();
  }
  // One lookup shows that a missing service is not retried, unlike a probe that goes unanswered.
  EXPECT_EQ(unvended->lookups, 1);
  EXPECT_TRUE(logger->messages().empty()) << "no attempt logged";

  auto booting = simulator(TargetState::booting);
  ASSERT_TRUE(connect(booting));
  // Connecting succeeded after exactly one wait, since bootFinished leaves the simulator booted.
  EXPECT_EQ(booting->bootWaits, 1);
  EXPECT_TRUE(logger->messages().empty()) << "the boot wait is no attempt";
}

TEST_F(DTUHIDConnection, WritesAreCountedAndAFlushPausesOnceForWhatWasWritten) {
  auto connection = connect(simulator());
  runTask(connection->flush());
  // The one pause is the 200ms from connecting; the flush added none.
  EXPECT_EQ(pauses().size(), 1u) << "a fresh connection has nothing to flush";
  runTask(connection->write("IndigoKeyboardButtonEvent", IndigoKeyboardButtonEvent{4, HIDButtonState::down}));
  runTask(connection->flush());
  runTask(connection->flush());
  // Of the three flushes only the one straight after the write paused, for 80ms. The last found
  // everything drained already.
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{200ms, 80ms}));
  // The probe also went over this connection but is not counted, so one write gives sent as 1.
  EXPECT_EQ(connection->generations().sent, 1);
  EXPECT_EQ(connection->generations().drained, 1);
  // The first message in the inbox is the probe from connecting; it is taken out to reach the
  // write behind it.
  ASSERT_TRUE(service.messages.next());
  auto written = service.messages.next();
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)->getBool("isBarrier"), false);

  connection->channel()->cancel();
  try {
    runTask(connection->write("IndigoKeyboardButtonEvent", IndigoKeyboardButtonEvent{4, HIDButtonState::up}));
    FAIL() << "written";
  } catch (const SimulatorHIDError& error) {
    EXPECT_EQ(error.description(), "The dtuhidd connection (" + std::string(kDigitizer) +
                                       ") has been invalidated; events sent on it would be discarded");
  }
  // The rejected write must not raise the count, or a later flush would pause for an event that
  // never went out.
  EXPECT_EQ(connection->generations().sent, 1);
}

// A service that answers the probe and then drops the connection, telling why, as a service at its
// bound tells a peer it lets go: the writes that fail after say what the service said.
TEST_F(DTUHIDConnection, AConnectionTheServiceDroppedFailsWithTheServicesWords) {
  // The fixture's service already listens at its own address, so this hand-driven one needs
  // another.
  const std::string address = service.address + "/dropping";
  vnp::posix::Descriptor listening(xpc::seqpacket::listenAt(address));
  // Plays the service on its own thread because connect() below blocks until the probe has been
  // answered.
  std::thread dropping([&] {
    pollfd waiting{listening.get(), POLLIN, 0};
    // Waits at most 20 seconds, so a client that never connects fails the test instead of hanging
    // it in accept.
    ASSERT_EQ(::poll(&waiting, 1, 20'000), 1);
    vnp::posix::Descriptor peer(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<std::uint8_t> buffer(xpc::wire::kMaxInlineSize);
    pollfd readable{peer.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 20'000), 1);
    const ssize_t count = ::recv(peer.get(), buffer.data(), buffer.size(), 0);
    ASSERT_GT(count, 0);
    // Decoded for its id, which the reply must name in replyTo to be matched with the probe.
    const auto probe = xpc::wire::decode({buffer.data(), static_cast<std::size_t>(count)}, {});
    // The order matters: the reply lets connect() succeed, and the drop notice behind it carries
    // the reason that later writes must report.
    for (const auto& message :
         {xpc::wire::encode({.id = 1, .replyTo = probe.header.id, .flags = xpc::wire::kIsReply},
                            xpc::Dictionary::create().get()),
          xpc::wire::encode({.id = 2, .flags = xpc::wire::kDropped},
                            xpc::Error::create(xpc::Error::Kind::ConnectionInvalid, "it had no room").get())}) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error, which the assertion reports,
      // where SIGPIPE would end the whole process.
      ASSERT_EQ(::send(peer.get(), message.bytes.data(), message.bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(message.bytes.size()));
    }
  });
  auto connection = connect(std::make_shared<FakeNamespace>(address, TargetState::booted));
  // The thread uses address and listening by reference, so it must finish before they go. After
  // the join the peer socket is closed too.
  dropping.join();
  std::optional<std::string> failure;
  // The client may notice the drop a little after connecting, so early writes can still succeed.
  // Up to 200 tries with 10ms between them allow about two seconds before the test gives up.
  for (int attempt = 0; attempt < 200 && !failure; ++attempt) {
    try {
      runTask(connection->write("IndigoKeyboardButtonEvent", IndigoKeyboardButtonEvent{4, HIDButtonState::up}));
      std::this_thread::sleep_for(10ms);
    } catch (const SimulatorHIDError& error) {
      failure = error.description();
    }
  }
  ASSERT_TRUE(failure) << "every write went";
  EXPECT_EQ(*failure, "The dtuhidd connection (" + std::string(kDigitizer) +
                          ") has been invalidated; events sent on it would be discarded: The service at " + address +
                          " dropped the connection: it had no room");
}

TEST_F(DTUHIDConnection, AQueueTargetRunsTheChannelsWorkOnItsThread) {
  vnp::dispatch::DedicatedQueue target("test.hid-target");
  std::thread::id targetThread;
  // sync returns only after the block has run, so targetThread is set before it is compared.
  target.sync([&] { targetThread = std::this_thread::get_id(); });
  auto connection = runTask(SimulatorDTUHIDConnection::connect(SimulatorXPCConnector(simulator()), kDigitizer, clock,
                                                               vnp::dispatch::Queue(target)));
  runTask(connection->write("IndigoKeyboardButtonEvent", IndigoKeyboardButtonEvent{4, HIDButtonState::down}));
  // Carries the thread id out of the asynchronous block; get() below waits for it, so the
  // comparison cannot run too early.
  std::promise<std::thread::id> channelThread;
  // The channel's queue, where its replies and barriers run, runs as work of the target.
  connection->channel()->queue().async([&] { channelThread.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(channelThread.get_future().get(), targetThread);
  // Skips the probe, as the message to check is the write that followed it.
  ASSERT_TRUE(service.messages.next());
  auto written = service.messages.next();
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)->getString("messageType"), "IndigoKeyboardButtonEvent");
}

}  // namespace
