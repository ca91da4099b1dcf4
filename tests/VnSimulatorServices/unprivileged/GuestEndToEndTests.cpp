// The guest program run once inside a booted stand-in device: its rpc answers from the device's
// settings, its journal, its faults, and the library's service form over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "VnControlCore/Utility/BundledResources.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Management/Simulator.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::GuestFixture;
using vn::testing::runTask;
using vn::testing::thrown;

class GuestEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("guest phone");
    ASSERT_FALSE(udid_.empty());
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
  }

  std::string dataDirectory() { return std::filesystem::canonical(*simulator_->dataDirectory()).string(); }

  // One rpc run of the shipped guest: the decoded reply and the process's exit code.
  std::pair<BridgeResult, int> rpc(const BridgeCommand& command) {
    const BridgeRequest request(command, "request-1");
    auto output =
        runTask(simulator_->runtimeTools().runHostExecutable(*frameworkBridgePath(*simulator_), request.arguments()));
    return {BridgeResponse::decode(output.stdout, request).result(), output.exitCode};
  }

  GuestFixture guest_;
  vn::testing::DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(GuestEndToEnd, ReduceMotionIsWrittenToTheDeviceAndReadBack) {
  devices_.boot(udid_);
  auto [before, beforeExit] = rpc(BridgeAXRequest::deviceSettingRead("reduce-motion").command());
  EXPECT_EQ(beforeExit, 0);
  EXPECT_EQ(before.accessibility(), BridgeAXAnswer::setting({false}));

  auto [written, writtenExit] = rpc(BridgeAXRequest::deviceSettingWrite("reduce-motion", true).command());
  EXPECT_EQ(writtenExit, 0);
  EXPECT_EQ(written.accessibility(), BridgeAXAnswer::setting({true}));
  EXPECT_EQ(rpc(BridgeAXRequest::deviceSettingRead("reduce-motion").command()).first.accessibility(),
            BridgeAXAnswer::setting({true}));

  const auto runs = GuestFixture::journal(dataDirectory());
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1]["mode"], "rpc");
  EXPECT_EQ(runs[1]["argv"].size(), 2u);
  EXPECT_TRUE(runs[1]["environment"].empty());
  EXPECT_EQ(runs[1]["cwd"], dataDirectory());
  EXPECT_EQ(runs[1]["exitCode"], 0);
}

TEST_F(GuestEndToEnd, IgnoredWritesReadBackTheOldValueAndUnknownSettingsAreBadRequests) {
  devices_.boot(udid_);
  GuestFixture::writeFaults(dataDirectory(), {{"writeIgnored", {"reduce-motion"}}});
  EXPECT_EQ(rpc(BridgeAXRequest::deviceSettingWrite("reduce-motion", true).command()).first.accessibility(),
            BridgeAXAnswer::setting({false}));
  auto [unknown, exitCode] = rpc(BridgeAXRequest::deviceSettingRead("no-such-setting").command());
  EXPECT_EQ(exitCode, 1);
  ASSERT_TRUE(unknown.accessibility());
  ASSERT_EQ(unknown.accessibility()->kind(), BridgeAXAnswer::Case::failure);
  EXPECT_EQ(unknown.accessibility()->get<7>()->kind, BridgeAXWire::ErrorKind::badRequest);
}

TEST_F(GuestEndToEnd, WithoutARunningDevicePingAnswersAndSettingsFail) {
  EXPECT_EQ(rpc(BridgeCommand::ping()), std::make_pair(BridgeResult(0, std::nullopt, {}), 0));
  auto [result, exitCode] = rpc(BridgeAXRequest::deviceSettingRead("reduce-motion").command());
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(result.error(), "the device is not running");
}

TEST_F(GuestEndToEnd, TheServiceFormReportsAFailedRunWithItsCondensedOutput) {
  devices_.boot(udid_);
  auto error = thrown<SimulatorFrameworkBridgeError>(
      [&] { runTask(runSimulatorFrameworkBridge(simulator_, "no-such-service", "get", {})); });
  EXPECT_EQ(error.description(),
            "SimulatorFrameworkBridge no-such-service get failed with exit code 64: usage: vnsim-guest rpc <json>\n");
}

TEST_F(GuestEndToEnd, AnEmptyResourcesFolderHasNoGuest) {
  const auto empty = devices_.path() + ".resources";
  std::filesystem::create_directories(empty);
  BundledResources::setHostDirectoryPath(empty);
  EXPECT_EQ(frameworkBridgePath(*simulator_), std::nullopt);
  auto error = thrown<SimulatorFrameworkBridgeError>(
      [&] { runTask(runSimulatorFrameworkBridge(simulator_, "orientation", "get", {})); });
  EXPECT_TRUE(std::holds_alternative<SimulatorFrameworkBridgeError::BinaryMissing>(error.value()));
}

}  // namespace
