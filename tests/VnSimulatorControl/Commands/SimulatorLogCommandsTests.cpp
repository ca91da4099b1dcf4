/*
 * Checks two decisions made before a simulator's log tool runs: which subcommand its arguments end
 * up with, and whether the device's runtime has a root to take the tool from. The first is tried
 * as a plain function against a table, the second through a Simulator built over a fake device and
 * runtime.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Commands/SimulatorLogCommands.h"
#include "VnSimulatorControl/Commands/SimulatorLogError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::thrown;

TEST(SimulatorLogCommandsTests, InsertsStreamUnlessASubcommandLeads) {
  using Arguments = std::vector<std::string>;
  // A subcommand counts only as an exact first argument: "Show" differs in case and "streams"
  // merely begins with one, so both get "stream" put in front of them. An empty list becomes a
  // bare "stream".
  const std::vector<std::pair<Arguments, Arguments>> cases = {
      {{}, {"stream"}},
      {{"show"}, {"show"}},
      {{"show", "--last", "1m"}, {"show", "--last", "1m"}},
      {{"stats"}, {"stats"}},
      {{"--level", "debug"}, {"stream", "--level", "debug"}},
      {{"Show"}, {"stream", "Show"}},
      {{"streams"}, {"stream", "streams"}},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(ProcessLogOperation::osLogArgumentsInsertStreamIfNeeded(given), expected);
  }
}

TEST(SimulatorLogCommandsTests, ADeviceWithoutRuntimeRootHasNoLogTool) {
  // The trailing optionals are empty, which leaves this runtime without a root.
  auto runtime = std::make_shared<vn::testing::FakeRuntime>("com.quorvel.vnsim.SimRuntime.iOS-18-2", "iOS 18.2", "18.2",
                                                            "22C150", true, std::nullopt, std::nullopt);
  auto device = std::make_shared<vn::testing::FakeDevice>("Phone", 3, nullptr, runtime);
  auto simulator = Simulator::fromSimDevice(device, std::make_shared<vn::testing::RecordingLogger>(),
                                            SimulatorHIDEventLogging::redacted, {});
  const auto error = thrown<SimulatorLogError>(
      [&] { vn::testing::runTask(simulator->log()->tail({}, std::make_shared<vn::testing::RecordingConsumer>())); });
  EXPECT_EQ(error.description(), "Could not obtain runtime root for simulator");
}

}  // namespace
