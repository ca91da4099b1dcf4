/*
 * Checks which part of a simulator each file command opens, and that locations reach the device in
 * the right order. Each file command takes a body and hands it a container, which stands either
 * for one host path or for a mapping from names to paths. The bodies here return that path or
 * mapping, so a test can compare it directly, and they count their runs. When no container can be
 * found the error must arrive without the body having run. The fake device is shared with the
 * simulator, so a test changes the device and then calls the command.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Commands/AsyncFileContainer.h"
#include "VnControlCore/Commands/FileContainer.h"
#include "VnSimulatorControl/Commands/SimulatorFileCommands.h"
#include "VnSimulatorControl/Commands/SimulatorFileError.h"
#include "VnSimulatorControl/Commands/SimulatorLocationCommands.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using vn::testing::thrown;
using vnp::cf::Dict;
using vnp::cf::URL;

// Keeps its own pointer to the device, because the tests alter its paths, applications and errors
// after the simulator has been made from it.
struct FileCommandsFixture {
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>("Phone", 3);
  std::shared_ptr<Simulator> simulator;

  FileCommandsFixture() {
    simulator = Simulator::fromSimDevice(device, std::make_shared<vn::testing::RecordingLogger>(),
                                         SimulatorHIDEventLogging::redacted, {});
  }
};

// A body that keeps the container it was given and returns its host path or mapping.
struct Capture {
  // Held by shared pointer so that each body made from this object, and each copy of one, adds to
  // the same count.
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  FileContainerBody body() const {
    return [runs = runs](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
      ++*runs;
      if (auto mapping = container->pathMapping()) co_return std::any(*mapping);
      co_return std::any(container->pathOnHostFileSystem().value());
    };
  }
};

TEST(SimulatorFileCommandsTests, ErrorTexts) {
  EXPECT_EQ(SimulatorFileError(SimulatorFileError::NoDataContainer{"Bundle X"}).description(),
            "No data container present for application Bundle X");
  EXPECT_EQ(SimulatorFileError(SimulatorFileError::NoDataDirectory{"U | Phone"}).description(),
            "No data directory for U | Phone, it may not have been booted");
  EXPECT_EQ(SimulatorFileError(SimulatorFileError::UnsupportedOnSimulators{"withWallpaper(body:)"}).description(),
            "withWallpaper(body:) not supported on simulators");
}

TEST(SimulatorFileCommandsTests, MapsIdentifiersToContainersSkippingIllShapedEntries) {
  // One entry for each shape the mappings must cope with. The names "..", ".", "a/b", "g/h", the
  // empty one and the one with a NUL cannot serve as a single path component, so they are dropped
  // although their URLs are well formed. The NUL name needs its explicit length of 4, since a
  // plain literal would end after the "n".
  const Dict apps = {
      {"com.a", Dict{{"DataContainer", URL{"/d/a"}}, {"GroupContainers", Dict{{"group.shared", URL{"/g/1"}}}}}},
      {"com.b", Dict{{"CFBundleIdentifier", "com.b"}}},  // a system app: no data container
      {"com.c", Dict{{"DataContainer", "/d/c"}}},        // a text where a URL belongs
      {"com.d", "not a dictionary"},
      {"com.e", Dict{{"DataContainer", URL{"/d/e"}},
                     {"GroupContainers", Dict{{"group.shared", URL{"/g/2"}}, {"group.e", URL{"/g/e"}}}}}},
      {"com.f", Dict{{"GroupContainers", Dict{{"group.f", URL{"/g/f"}}, {"group.bad", "/g/x"}}}}},
      {"..", Dict{{"DataContainer", URL{"/d/up"}}, {"GroupContainers", Dict{{"..", URL{"/g/up"}}}}}},
      {"a/b", Dict{{"DataContainer", URL{"/d/ab"}}}},
      {"", Dict{{"DataContainer", URL{"/d/empty"}}}},
      {std::string("n\0ul", 4), Dict{{"DataContainer", URL{"/d/nul"}}}},
      {"com.g", Dict{{"GroupContainers", Dict{{".", URL{"/g/dot"}}, {"g/h", URL{"/g/gh"}}}}}},
  };
  // Only com.a and com.e have both a usable name and a URL as their data container. An entry of
  // the wrong shape is passed over without an error, so one odd application does not hide the
  // others.
  EXPECT_EQ(SimulatorFileCommands::applicationContainerMapping(apps),
            (FilePathMapping{{"com.a", "/d/a"}, {"com.e", "/d/e"}}));
  // The shared group once, the later application's container winning; com.f skipped whole.
  EXPECT_EQ(SimulatorFileCommands::groupContainerMapping(apps),
            (FilePathMapping{{"group.shared", "/g/2"}, {"group.e", "/g/e"}}));
}

TEST(SimulatorFileCommandsTests, HandsTheBodyAContainerOverEachArea) {
  FileCommandsFixture fixture;
  vn::testing::ScratchDirectory data;
  // Set after the simulator was made, so the root and media commands must read the device's path
  // when they are called.
  fixture.device->dataPath_ = data.path();
  fixture.device->installedApps =
      Dict{{"com.a", Dict{{"DataContainer", URL{"/d/a"}}}}, {"com.b", Dict{{"CFBundleIdentifier", "com.b"}}}};
  auto files = fixture.simulator->file();
  Capture capture;
  // The any_cast also checks the kind of container: it throws if the body was given a mapping
  // where a single path is expected.
  EXPECT_EQ(std::any_cast<std::string>(runTask(files->withRootFilesystem(capture.body()))), data.path());
  EXPECT_EQ(std::any_cast<std::string>(runTask(files->withMediaDirectory(capture.body()))), data.path() + "/Media");
  // The simulator fixes its auxiliary directory when it is made, from the path it had then.
  EXPECT_EQ(std::any_cast<std::string>(runTask(files->withAuxiliary(capture.body()))),
            fixture.simulator->auxillaryDirectory());
  EXPECT_EQ(std::any_cast<FilePathMapping>(runTask(files->withApplicationContainers(capture.body()))),
            (FilePathMapping{{"com.a", "/d/a"}}));
  // Neither application has groups, which gives an empty mapping and not an error, and the body
  // still runs. That is why the count below reaches five.
  EXPECT_EQ(std::any_cast<FilePathMapping>(runTask(files->withGroupContainers(capture.body()))), FilePathMapping{});
  EXPECT_EQ(*capture.runs, 5);
}

TEST(SimulatorFileCommandsTests, FailuresToFindAContainerNeverRunTheBody) {
  FileCommandsFixture fixture;
  fixture.device->dataPath_.reset();
  // Makes listing the applications fail on the device, which both mapping commands depend on. The
  // code 405 is what the test looks for afterwards.
  fixture.device->installedAppsError = std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 405);
  auto files = fixture.simulator->file();
  Capture capture;

  const auto noData = thrown<SimulatorFileError>([&] { runTask(files->withRootFilesystem(capture.body())); });
  EXPECT_TRUE(noData.description().ends_with(", it may not have been booted")) << noData.description();
  EXPECT_TRUE(std::holds_alternative<SimulatorFileError::NoDataDirectory>(
      thrown<SimulatorFileError>([&] { runTask(files->withMediaDirectory(capture.body())); }).value()));

  // The platform's own error, not wrapped.
  const auto listing = thrown<vnp::fnd::Error>([&] { runTask(files->withApplicationContainers(capture.body())); });
  EXPECT_EQ(listing.code(), 405);
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { runTask(files->withGroupContainers(capture.body())); }).code(), 405);

  // Pairs each refused command with the name its error should carry, so a command that reports
  // another one's name fails the test. The calls run further down, while files is still in scope.
  const std::vector<std::pair<std::string, std::function<Task<std::any>(FileContainerBody)>>> refused = {
      {"withProvisioningProfiles(body:)", [&](auto body) { return files->withProvisioningProfiles(body); }},
      {"withMDMProfiles(body:)", [&](auto body) { return files->withMDMProfiles(body); }},
      {"withSpringboardIconLayout(body:)", [&](auto body) { return files->withSpringboardIconLayout(body); }},
      {"withWallpaper(body:)", [&](auto body) { return files->withWallpaper(body); }},
      {"withDiskImages(body:)", [&](auto body) { return files->withDiskImages(body); }},
      {"withSymbols(body:)", [&](auto body) { return files->withSymbols(body); }},
  };
  for (const auto& [operation, call] : refused) {
    const auto error = thrown<SimulatorFileError>([&] { runTask(call(capture.body())); });
    EXPECT_EQ(error.description(), operation + " not supported on simulators");
  }
  // Covers all ten calls above, the four that found no container and the six that are refused,
  // since they share one counter.
  EXPECT_EQ(*capture.runs, 0);
}

TEST(SimulatorLocationCommandsTests, HandsTheDeviceLatitudeFirstAndPassesItsRefusalOn) {
  FileCommandsFixture fixture;
  // set takes the longitude first while the device takes the latitude first: set(2.0, 1.0) must
  // arrive as the pair 1.0, 2.0. Two different numbers are needed, or a missing swap would go
  // unnoticed.
  runTask(fixture.simulator->location()->set(2.0, 1.0));
  // Neither number is a possible coordinate, yet both arrive unchanged: the command does no range
  // check and leaves the refusal to the device.
  runTask(fixture.simulator->location()->set(500.0, -100.0));
  EXPECT_EQ(fixture.device->locations, (std::vector<std::pair<double, double>>{{1.0, 2.0}, {-100.0, 500.0}}));

  // The device's error must come through with its type and code intact, so the caller sees the
  // reason the device gave.
  fixture.device->locationError = std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 22);
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { runTask(fixture.simulator->location()->set(0, 0)); }).code(), 22);
}

}  // namespace
