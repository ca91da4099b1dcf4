// The DAP server command over a fake device whose data directory and home are temporary: the
// stand-in server (and shell scripts) run as real host children.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "VnControlCore/Subprocess/InputSource.h"
#include "VnSimulatorControl/Commands/SimulatorDapServerCommand.h"
#include "VnSimulatorControl/Commands/SimulatorDapServerError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::readFile;
using vn::testing::runTask;
using vn::testing::thrown;
namespace fs = std::filesystem;

// Frames one request the way the Debug Adapter Protocol expects: a header with the body's length
// in bytes, an empty line, then the JSON itself. For {"a":1} that is "Content-Length: 7", two CRLF
// pairs and the 7 bytes. A wrong length would make the reader cut the next message in the wrong
// place.
std::string message(const std::string& json) {
  return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

class SimulatorDapServerTests : public ::testing::Test {
 protected:
  void SetUp() override {
    device->dataPath_ = data.path();
    simulator = Simulator::fromSimDevice(device, logger, SimulatorHIDEventLogging::redacted, {});
    fs::copy_file(std::string(VN_BUILD_DIR) + "/standin/tools/vnsim-dap", data / "dap-server");
  }

  std::string dapFolder() const { return home.path() + "/Library/Logs/CoreSimulator/" + simulator->udid() + "/dap"; }
  // Gives an empty list while the folder does not exist, since directory_iterator would throw on
  // it. The order of entries is unspecified, so a test may index the result only after checking
  // that there is exactly one file.
  std::vector<std::string> logFiles() const {
    std::vector<std::string> files;
    if (!fs::exists(dapFolder())) return files;
    for (const auto& entry : fs::directory_iterator(dapFolder())) files.push_back(entry.path().string());
    return files;
  }
  // Returns the bare name and not the path, because the result goes to withServer, which resolves
  // it inside the data directory. The execute bits are needed as the file is started as a program.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = data.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return name;
  }

  // Must stay ahead of homeVariable, whose initializer reads this directory's path. Members are
  // destroyed in reverse order, so the variable's scope ends before the directory object does.
  vn::testing::ScratchDirectory home{"home"};
  vn::testing::ScopedEnvironment homeVariable{"HOME", home.path().c_str()};
  vn::testing::ScratchDirectory data{"data"};
  std::shared_ptr<vn::testing::RecordingLogger> logger = std::make_shared<vn::testing::RecordingLogger>();
  std::shared_ptr<vn::testing::FakeDevice> device = std::make_shared<vn::testing::FakeDevice>("Phone", 3);
  std::shared_ptr<Simulator> simulator;
};

TEST_F(SimulatorDapServerTests, TheServerSeesOnlyItsLogVariableAndAnswersThroughTheSink) {
  auto input = std::make_shared<InputSource>();
  auto output = std::make_shared<vn::testing::RecordingConsumer>();
  // Sends both requests at once, closes the input and waits for the server to end. The 7 therefore
  // proves two things: the server exited with code 0, and withServer hands back what the body
  // returned. Any other ending gives -1.
  auto body = [input, output](RunningSubprocess server) -> Task<int> {
    const std::string requests = message(R"({"seq":1,"type":"request","command":"initialize"})") +
                                 message(R"({"seq":2,"type":"request","command":"disconnect"})");
    input->write(Bytes(requests.begin(), requests.end()));
    input->finish();
    TerminationStatus status = co_await server.terminationStatus();
    co_return status == TerminationStatus::exited(0) ? 7 : -1;
  };
  // A leading "/" stays inside the data directory.
  EXPECT_EQ(runTask(simulator->dapServer().withServer<int>("/dap-server", input, output, body)), 7);
  EXPECT_NE(output->text().find(R"("command":"initialize")"), std::string::npos) << output->text();
  EXPECT_NE(output->text().find(R"("command":"disconnect")"), std::string::npos);

  const auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string log = readFile(files[0]);
  // rfind with position 0 matches only at the very start. The log has to open with the one env
  // line and go straight on to a message line, so a second variable listed between them would fail
  // the test.
  EXPECT_EQ(log.rfind("env LLDBVSCODE_LOG=" + files[0] + "\nmessage ", 0), 0u) << log;
  EXPECT_EQ(log.find("env PATH="), std::string::npos);
  const auto messages = logger->messages();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "Dap Command: Launching dap server logging at path " + files[0]),
      messages.end());

  // A second call makes a second log file in the same folder.
  auto quick = [](RunningSubprocess) -> Task<int> { co_return 0; };
  // This body neither feeds the server nor waits for it, so the call must come back without a
  // disconnect request having been sent.
  runTask(simulator->dapServer().withServer<int>("dap-server", std::make_shared<InputSource>(), output, quick));
  EXPECT_EQ(logFiles().size(), 2u);
}

TEST_F(SimulatorDapServerTests, AFailingBodyStillEndsAServerThatIgnoresSigterm) {
  const std::string ready = data / "ready";
  // The trap is set before the ready file is touched, so once the file exists SIGTERM is certain
  // to be ignored. The endless loop keeps the script from ending by itself, which would hide
  // whether it was killed.
  const std::string stubborn =
      script("stubborn", "trap '' TERM\ntouch '" + ready + "'\nwhile true; do sleep 0.1; done\n");
  // Starts at 0 so that the later check for a positive value shows the body really ran. Capturing
  // it by reference is sound because runTask returns before this scope ends.
  std::int32_t pid = 0;
  auto body = [&pid, ready](RunningSubprocess server) -> Task<int> {
    pid = server.processIdentifier;
    // Only once the script, another process, ignores SIGTERM does its end show the SIGKILL.
    while (!fs::exists(ready)) co_await sleepFor(0.01);
    throw std::runtime_error("the body failed");
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(
      runTask(simulator->dapServer().withServer<int>(stubborn, std::make_shared<InputSource>(),
                                                     std::make_shared<vn::testing::RecordingConsumer>(), body)),
      std::runtime_error);
  // The call has to give the server time after SIGTERM before it resorts to SIGKILL. Killing it
  // straight away would bring the elapsed time well under 900 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  ASSERT_GT(pid, 0);
  // A killed child that nobody has waited for keeps its /proc entry as a zombie, so a missing
  // entry shows that the server was reaped as well as ended.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(SimulatorDapServerTests, RefusesAClimbingPathBeforeMakingAnything) {
  auto body = [](RunningSubprocess) -> Task<int> { co_return 0; };
  // Each path ends above the data directory by a different route: directly, by going one level
  // down and two up, and by a leading slash, which counts as the data directory itself, followed
  // by one step up.
  for (const std::string path : {"../x", "a/../../x", "/.."}) {
    const auto error = thrown<SimulatorDapServerError>([&] {
      runTask(simulator->dapServer().withServer<int>(path, std::make_shared<InputSource>(),
                                                     std::make_shared<vn::testing::RecordingConsumer>(), body));
    });
    EXPECT_TRUE(std::holds_alternative<SimulatorDapServerError::PathOutsideDataDirectory>(error.value()));
  }
  // The log folder would be created below Library in the temporary home, so its absence shows that
  // the path is checked before the log is set up.
  EXPECT_FALSE(fs::exists(home.path() + "/Library"));

  // The simulator already exists at this point, so the missing directory is noticed only if the
  // path is read from the device at the time of the call. The server path is a valid one, which
  // leaves the data directory as the sole cause of failure.
  device->dataPath_.reset();
  const auto noData = thrown<SimulatorDapServerError>([&] {
    runTask(simulator->dapServer().withServer<int>("dap-server", std::make_shared<InputSource>(),
                                                   std::make_shared<vn::testing::RecordingConsumer>(), body));
  });
  EXPECT_EQ(noData.description(), "Simulator has no data directory");
  EXPECT_EQ(logFiles().size(), 1u);  // made before the data directory is read

  // The whole text is compared, so a change of wording shows up here. The part after "Error: " is
  // the system's own message for the error code.
  EXPECT_EQ(SimulatorDapServerError(SimulatorDapServerError::LogDirectoryCreationFailed{
                                        "/x", std::make_error_code(std::errc::read_only_file_system)})
                .description(),
            "Dap Command: Failed to create log director on path /x. Error: Read-only file system");
  EXPECT_EQ(SimulatorDapServerError(SimulatorDapServerError::LogFileCreationFailed{"/x/y.log"}).description(),
            "Failed to create log file on path /x/y.log");
}

}  // namespace
