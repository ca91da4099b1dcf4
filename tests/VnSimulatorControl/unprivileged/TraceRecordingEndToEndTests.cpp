// Recording a trace of a booted stand-in device in a set of its own, through the simulator's
// trace-recording commands and the stand-in xctrace, which checks the device by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VnControlCore/Commands/XCTraceRecordCommands.h"
#include "VnControlCore/Files/BundledResources.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "vnp/fnd/UUID.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

std::string contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TraceRecordingEndToEnd, RecordsABootedDeviceOfACustomSetWithTheMacOSShim) {
  vn::testing::serveMainQueue();
  // The shims the build made beside the streaming tool.
  const std::string resources = VN_BUILD_DIR "/frontend/Resources";
  BundledResources::setHostDirectoryPath(resources);
  DeviceSetFixture devices;
  const std::string udid = devices.create("trace");
  devices.boot(udid);
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  SimulatorControlBootstrap bootstrap{
      SimulatorControlConfiguration(devices.path(), logger, SimulatorHIDEventLogging::redacted)};
  auto simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);
  // A freshly created device has no folder for extra files yet: the library makes it, for the
  // owner alone.
  const std::filesystem::path auxiliary = *simulator->dataDirectory() + "/vnsimulatorcontrol";
  ASSERT_FALSE(std::filesystem::exists(auxiliary));

  XCTraceRecordConfiguration configuration;
  configuration.templateName = "Time Profiler";
  configuration.timeLimit = DefaultXCTraceRecordOperationTimeLimit;
  configuration.processToLaunch = "/bin/true";
  auto operation = runTask(simulator->xctraceRecord()->start(configuration, logger));
  const std::filesystem::path document = operation->traceDir();
  EXPECT_EQ(document.parent_path().parent_path(), auxiliary);
  EXPECT_EQ(std::filesystem::status(auxiliary).permissions(), std::filesystem::perms::owner_all);

  // The recorder writes the document once it has checked the device; wait for it.
  vn::testing::eventually([&] { return std::filesystem::exists(document / "DYLD_INSERT_LIBRARIES"); },
                          std::chrono::seconds(30));
  const std::string expected = std::string("record") + '\0' + "--template" + '\0' + "Time Profiler" + '\0' +
                               "--device" + '\0' + udid + '\0' + "--output" + '\0' + document.string() + '\0' +
                               "--time-limit" + '\0' + "14400s" + '\0' + "--launch" + '\0' + "--" + '\0' + "/bin/true" +
                               '\0';
  EXPECT_EQ(contents(document / "arguments"), expected);
  EXPECT_EQ(contents(document / "SIM_DEVICE_SET_PATH"), devices.path());
  EXPECT_EQ(contents(document / "DYLD_INSERT_LIBRARIES"), resources + "/libPellucid-macOS.dylib");

  const std::filesystem::path stopped = runTask(operation->stop(DefaultXCTraceRecordStopTimeout));
  EXPECT_EQ(stopped, document);
  EXPECT_EQ(stopped.filename(), "trace.trace");
  const std::string folder = stopped.parent_path().filename();
  ASSERT_TRUE(folder.starts_with("xctrace-"));
  EXPECT_TRUE(vnp::fnd::UUID::fromString(folder.substr(8)));
}

}  // namespace
