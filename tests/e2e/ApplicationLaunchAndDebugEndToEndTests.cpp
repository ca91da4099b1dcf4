// Launching and debugging an application of a booted stand-in device through the library: the
// application's output arrives through the launch's FIFO, debugserver attaches to the application
// launched waiting for it and speaks gdb-remote on loopback, and installs are refused while the
// application is stopped or traced.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Applications/InstalledApplication.h"
#include "VnControlCore/Management/ApplicationCommands.h"
#include "VnControlCore/Management/DebugServerCommands.h"
#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationInstallError.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLaunchError.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServerError.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "standin/common/GdbRemoteReader.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::eventually;
using vn::testing::freeLoopbackPort;
using namespace vn;
using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;
using vn::testing::thrown;
using I = SimulatorApplicationInstallError;

// Adjacent string literals are joined by the compiler, so VN_BUILD_DIR has to be a literal macro.
// The bundle is taken from the build tree, which means the fixture apps must be built before these
// tests run.
const std::string kDemoBundle = VN_BUILD_DIR "/fixtures/apps/Demo.app";
constexpr const char* kDemo = "com.quorvel.vnsim.Demo";

class ApplicationLaunchAndDebugEndToEnd : public ::testing::Test {
 protected:
  // The main queue is served before any library call, and the device is booted before the
  // bootstrap is built over its set, so the simulator looked up here is already running. Demo.app
  // is installed last, for the tests to launch. A fatal failure here makes GoogleTest skip the
  // test body, so the bodies use simulator_ without checking it.
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("debugged phone");
    devices_.boot(udid_);
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
    runTask(simulator_->application()->install(kDemoBundle));
  }

  // Asks the library afresh on every call, so the answer can be held against the pid a launch
  // returned instead of repeating it.
  std::int32_t processID() { return runTask(simulator_->application()->processID(kDemo)); }

  // Members are destroyed in reverse order: the simulator is released first, then the bootstrap,
  // and the device set last. Moving devices_ below them would take the set away while they still
  // refer to it.
  DeviceSetFixture devices_;
  std::string udid_;
  // Optional because its configuration needs devices_.path() and a served main queue, both of
  // which are ready only once SetUp runs.
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(ApplicationLaunchAndDebugEndToEnd, LaunchedOutputArrivesAndRelaunchReplacesTheProcess) {
  auto output = std::make_shared<vn::testing::RecordingConsumer>();
  ApplicationLaunchConfiguration configuration;
  configuration.bundleID = kDemo;
  configuration.arguments = {"first", "second word"};
  configuration.environment = {{"DEMO_TOKEN", "secret"}};
  configuration.stdOut = ApplicationOutput::consumer(output);
  auto launched = runTask(simulator_->application()->launch(configuration));
  // The output crosses a FIFO and arrives after launch has returned, so it is polled. The last
  // argument is the text waited for, as finding it shows that the argument line got through to its
  // end.
  EXPECT_TRUE(eventually([&] { return output->text().find("second word") != std::string::npos; })) << output->text();
  EXPECT_EQ(processID(), launched->processIdentifier());
  // The launch result, the single lookup and the map of running applications must agree on one
  // pid.
  EXPECT_EQ(runTask(simulator_->application()->running()).at(kDemo), launched->processIdentifier());

  // Running: refused by default, replaced on request.
  configuration.stdOut = ApplicationOutput::nullDevice();
  auto running =
      thrown<SimulatorApplicationLaunchError>([&] { runTask(simulator_->application()->launch(configuration)); });
  EXPECT_TRUE(std::holds_alternative<SimulatorApplicationLaunchError::ApplicationAlreadyRunning>(running.value()));
  // The same configuration is used again with just the mode changed, so the different outcome can
  // come from nothing else.
  configuration.launchMode = ApplicationLaunchMode::relaunchIfRunning;
  auto relaunched = runTask(simulator_->application()->launch(configuration));
  EXPECT_NE(relaunched->processIdentifier(), launched->processIdentifier());
  runTask(launched->waitForTermination());  // the first copy's end finishes its output
  // The consumer was given to the first launch alone, since stdOut was switched to the null device
  // before the later ones. One end of file is therefore the exact count: 0 would mean the stream
  // was left open, 2 that it was finished twice.
  EXPECT_EQ(output->endsOfFile(), 1);
  runTask(relaunched->terminate());
}

TEST_F(ApplicationLaunchAndDebugEndToEnd, TheDebugServerHoldsTheApplicationUntilCancelled) {
  const std::uint16_t port = freeLoopbackPort();
  auto server = runTask(simulator_->debugServer()->launch(BundleDescriptor(kDemoBundle, false), port));
  EXPECT_EQ(server->lldbBootstrapCommands(),
            std::vector<std::string>{"process connect connect://127.0.0.1:" + std::to_string(port)});
  const std::int32_t pid = processID();
  ProcessFetcher fetcher;
  // Being traced and being stopped are separate facts about the process, so both are awaited
  // together. The refusal checked next depends on both: stopped gives ProcessSuspended, traced
  // sets its debuggerAttached.
  EXPECT_TRUE(eventually([&] { return fetcher.isDebuggerAttached(pid) && fetcher.isProcessStopped(pid); }));
  auto stopped = thrown<I>([&] { runTask(simulator_->application()->install(kDemoBundle)); });
  // This has to be fatal, as std::get on the next line throws when the variant holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<I::ProcessSuspended>(stopped.value())) << stopped.what();
  EXPECT_TRUE(std::get<I::ProcessSuspended>(stopped.value()).debuggerAttached);

  // A debugger resumes it over loopback.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting is retried, so the test does not rely on the server already listening when its
  // launch returns.
  ASSERT_TRUE(
      eventually([&] { return ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }));
  // A gdb-remote packet is a dollar sign, the payload, a hash sign and the payload's byte sum
  // modulo 256 in two hex digits. The continue command "c" is byte 0x63, so it travels as $c#63.
  const std::string resume = vnsim::GdbRemoteReader::frame("c");
  ASSERT_EQ(::write(client, resume.data(), resume.size()), static_cast<ssize_t>(resume.size()));
  // The plus sign acknowledges the packet and the framed reply follows. The bytes of "OK" are 0x4f
  // and 0x4b, which add up to 0x9a, so the whole answer is +$OK#9a, seven bytes.
  const std::string expected = "+" + vnsim::GdbRemoteReader::frame("OK");
  // The buffer is exactly as long as the expected answer. With MSG_WAITALL the read then gathers
  // an answer that comes in pieces, and does not wait for bytes beyond it.
  std::string reply(expected.size(), '\0');
  EXPECT_EQ(::recv(client, reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(expected.size()));
  EXPECT_EQ(reply, expected);
  EXPECT_TRUE(eventually([&] { return !fetcher.isProcessStopped(pid); }));
  // Resumed, the waiting program goes on into the application's exec, which stops a traced process
  // again until the debugger continues it: either way the refusal names the attached debugger.
  auto debugged = thrown<I>([&] { runTask(simulator_->application()->install(kDemoBundle)); });
  // get_if gives null for any other alternative, where std::get would throw, so both acceptable
  // refusals can be tested in one expression.
  const auto* suspended = std::get_if<I::ProcessSuspended>(&debugged.value());
  EXPECT_TRUE(std::holds_alternative<I::ProcessDebuggerAttached>(debugged.value()) ||
              (suspended != nullptr && suspended->debuggerAttached))
      << debugged.what();

  // The server is cancelled while the client is still connected, so it is the cancel that ends the
  // session and not a debugger hanging up.
  runTask(server->cancel());
  ::close(client);
  EXPECT_TRUE(eventually([&] { return !fetcher.isDebuggerAttached(pid); }));
  // The same install that was refused twice above now goes through, which ties both refusals to
  // the debugger. A failure would surface as an exception from runTask.
  runTask(simulator_->application()->install(kDemoBundle));
}

TEST_F(ApplicationLaunchAndDebugEndToEnd, PortZeroLaunchesNothing) {
  // To a socket, port 0 means any free port, so it gives no number a debugger could be told to
  // connect to. The launch must fail before the application is started to wait for it, which the
  // empty map of running applications confirms.
  thrown<SimulatorDebugServerError>(
      [&] { runTask(simulator_->debugServer()->launch(BundleDescriptor(kDemoBundle, false), 0)); });
  EXPECT_TRUE(runTask(simulator_->application()->running()).empty());
}

}  // namespace
