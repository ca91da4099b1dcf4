/*
 * Runs tools against a fake simulator whose spawns are recorded, covering the ways a run can fail
 * before and after the process starts. A path relative to the runtime root is read as a binary
 * first, so a bad file never reaches the device. A host executable goes straight to a spawn, whose
 * termination status and standard error then make up the error.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "VnSimulatorControl/Commands/InSimulatorToolError.h"
#include "VnSimulatorControl/Commands/SimulatorLogError.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "tests/VnSimulatorControl/Fakes/FakeRuntimeTools.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeRuntimeTools;
using vn::testing::runTask;

TEST(SimulatorRuntimeToolCommandsTests, ARuntimePathThatIsNoMachOFailsBeforeAnySpawn) {
  FakeRuntimeTools tools;
  // A script is a readable file without a Mach-O magic, which separates MagicUnrecognized from the
  // failure for a path that does not exist.
  std::ofstream(tools.folder + "/RuntimeRoot/usr/bin/text") << "#!/bin/sh\n";
  SimulatorRuntimeToolCommands commands(tools.simulator);
  EXPECT_THROW(runTask(commands.run("usr/bin/missing", {}, {})), BinaryDescriptorError);
  {
    auto error = vn::testing::thrown<BinaryDescriptorError>([&] { runTask(commands.run("usr/bin/text", {}, {})); });
    EXPECT_TRUE(std::holds_alternative<BinaryDescriptorError::MagicUnrecognized>(error.value()));
  }
  // Neither failed run may have left a record. The launchctl run below then shows that recording
  // works, so the empty list here means something.
  EXPECT_TRUE(tools.recorded().empty());

  runTask(commands.run("bin/launchctl", {"list"}, {{"K", "V"}}));
  EXPECT_EQ(tools.recorded(), (std::vector<FakeRuntimeTools::Run>{{"launchctl", "list"}}));
}

TEST(SimulatorRuntimeToolCommandsTests, ADeviceWithoutARuntimeRootHasNoTools) {
  FakeRuntimeTools tools;
  // Replaces the runtime on the existing device with one that has no root; the tool path cannot be
  // formed, and the run ends with the same error that the log commands use.
  tools.device->runtime_ =
      std::make_shared<vn::testing::FakeRuntime>("r", "r", "1", "1", true, std::nullopt, std::nullopt);
  {
    auto error = vn::testing::thrown<SimulatorLogError>(
        [&] { runTask(SimulatorRuntimeToolCommands(tools.simulator).run("bin/launchctl", {}, {})); });
    EXPECT_STREQ(error.what(), "Could not obtain runtime root for simulator");
  }
}

TEST(SimulatorRuntimeToolCommandsTests, ASignalledRunEndsWithItsTrimmedStandardError) {
  FakeRuntimeTools tools;
  tools.device->onSpawn = [](const vn::testing::FakeDevice::Spawn& spawn, vnp::dispatch::Queue terminationQueue,
                             vnp::cs::SpawnTerminationHandler terminated, vnp::dispatch::Queue completionQueue,
                             vnp::cs::SpawnCompletion completion) {
    // The text goes to the descriptor passed under "stderr" before either handler is queued, so it
    // is already written when termination is reported.
    const std::string text = "  dying\n";
    (void)!::write(static_cast<int>(*spawn.options.at("stderr").get<std::int64_t>()), text.data(), text.size());
    completionQueue.async([completion] { completion(nullptr, 77); });
    // This is a raw wait status: 9 has no exit code in its upper bits and signal 9 in its lower
    // ones. An exit with code 9 would be 9 * 256 = 2304.
    terminationQueue.async([terminated] { terminated(9); });
  };
  {
    auto error = vn::testing::thrown<InSimulatorToolError>(
        [&] { runTask(SimulatorRuntimeToolCommands(tools.simulator).runHostExecutable("/opt/tool")); });
    // Only the message is trimmed. The error value keeps the output as written, with its spaces
    // and newline, as the comparison below requires.
    EXPECT_STREQ(error.what(), "/opt/tool was killed by signal 9: dying");
    EXPECT_EQ(error, InSimulatorToolError(InSimulatorToolError::Signalled{"/opt/tool", 9, "  dying\n"}));
  }
}

}  // namespace
