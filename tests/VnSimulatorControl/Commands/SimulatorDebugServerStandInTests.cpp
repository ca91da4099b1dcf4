// The debug-server commands with the platform root's debugserver stand-in, attached to a real
// stopped host process that a recording launcher hands over as the launched application.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServerCommands.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using vn::testing::eventually;
using vn::testing::freeLoopbackPort;
using namespace vn;
using namespace std::chrono_literals;
using vn::testing::runTask;

// Wraps the pid of a real process. terminate does nothing, so this object cannot end the process,
// and the check at the end of the test that it still runs is about the debug server alone.
class HostApplication : public LaunchedApplication {
 public:
  explicit HostApplication(pid_t pid) : pid_(pid) {}
  std::string bundleID() const override { return "com.demo"; }
  std::int32_t processIdentifier() const override { return pid_; }
  Task<void> waitForTermination() override { co_return; }
  Task<void> terminate() override { co_return; }

 private:
  pid_t pid_;
};

class StoppedProcessLauncher : public ApplicationLaunching {
 public:
  Task<std::shared_ptr<LaunchedApplication>> launch(ApplicationLaunchConfiguration) override {
    co_return std::make_shared<HostApplication>(target.pid());
  }
  // The shell stops itself, as a process launched to wait for a debugger would be. Once continued
  // it becomes sleep under the same pid, so the pid stays valid for the later checks. It starts
  // with the launcher, before launch is called.
  vn::testing::ChildProcess target{"/bin/sh", {"-c", "kill -STOP $$; exec sleep 60"}};
};

TEST(SimulatorDebugServerStandInTests, TheStandInAttachesResumesOnRequestAndDetachesWhenCancelled) {
  auto simulator = Simulator::fromSimDevice(std::make_shared<vn::testing::FakeDevice>("Phone", 3),
                                            std::make_shared<vn::testing::RecordingLogger>(),
                                            SimulatorHIDEventLogging::redacted, {});
  auto launcher = std::make_shared<StoppedProcessLauncher>();
  const pid_t pid = launcher->target.pid();
  ProcessFetcher fetcher;
  // The shell needs a moment to reach its kill command. Launching earlier could attach to a
  // process that is not stopped yet, and the later check that it resumed would prove nothing.
  ASSERT_TRUE(eventually([&] { return fetcher.isProcessStopped(pid); }));
  const std::string debugServer = SimulatorDebugServerCommands(simulator).debugServerPath();
  const std::uint16_t port = freeLoopbackPort();
  auto server = runTask(SimulatorDebugServerCommands(simulator, debugServer, launcher)
                            .launch(BundleDescriptor("Demo", "com.demo", "/Demo.app", std::nullopt), port));
  EXPECT_TRUE(eventually([&] { return fetcher.isDebuggerAttached(pid); }));

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The server may not be listening yet when launch returns, so a refused connection is tried
  // again.
  ASSERT_TRUE(
      eventually([&] { return ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }));
  // A packet of the GDB remote protocol: "$", the command, "#" and the sum of the command's bytes
  // modulo 256 in hex. The command c, for continue, is the single byte 0x63.
  const std::string resume = "$c#63";
  ASSERT_EQ(::write(client, resume.data(), resume.size()), static_cast<ssize_t>(resume.size()));
  std::string reply(7, '\0');
  // MSG_WAITALL keeps recv waiting until all seven bytes are in, since the acknowledgement "+" and
  // the packet may arrive separately. The checksum fits too: O is 0x4f and K is 0x4b, together
  // 0x9a.
  EXPECT_EQ(::recv(client, reply.data(), reply.size(), MSG_WAITALL), 7);
  EXPECT_EQ(reply, "+$OK#9a");
  EXPECT_TRUE(eventually([&] { return !fetcher.isProcessStopped(pid); }));

  // Cancelled while the client is still connected, so the detach comes from the cancel and not
  // from the client hanging up.
  runTask(server->cancel());
  ::close(client);
  EXPECT_TRUE(eventually([&] { return !fetcher.isDebuggerAttached(pid); }));
  EXPECT_TRUE(fetcher.isProcessRunning(pid));  // the application is left as it is
}

}  // namespace
