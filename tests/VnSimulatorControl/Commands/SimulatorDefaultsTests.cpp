/*
 * Checks how preferences are read and written and how the list of location-services clients is
 * edited, without running the real tools. FakeRuntimeTools records each run as a list of words and
 * replies through the answers function, which a test sets before it calls a command. The command
 * is driven to its end by runTask, and then the recorded runs are compared in order. For the
 * client list the simulator's state decides the runs: a booted one has its daemon stopped before
 * the import and started after it, a shut-down one gets the import alone, and a state in between
 * is refused.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Commands/SimulatorDefaults.h"
#include "VnSimulatorControl/Commands/SimulatorDefaultsError.h"
#include "tests/VnSimulatorControl/Fakes/FakeRuntimeTools.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeRuntimeTools;
using vn::testing::runTask;
using vn::testing::ToolAnswer;
using ToolRun = FakeRuntimeTools::Run;

TEST(SimulatorDefaultsTests, PreferencesRunTheToolWithTheirArguments) {
  FakeRuntimeTools tools;
  // A read is recorded as defaults, read, domain, key, so run[1] is the verb and run[3] the key.
  // Only the key "missing" fails; everything else gets a value with line breaks around it.
  tools.answers = [](const ToolRun& run) {
    if (run[1] == "read" && run[3] == "missing") return ToolAnswer{"", "does not exist", 1};
    return ToolAnswer{"\n value \n\n", "", 0};
  };
  SimulatorDefaults defaults(tools.simulator);
  // With neither type nor domain given, the write falls back to -string and the global domain, as
  // the first expected run below shows.
  runTask(defaults.setPreference("Key", "on", std::nullopt, std::nullopt));
  runTask(defaults.setPreference("Flag", "YES", "bool", "com.example"));
  // Line breaks are stripped at both ends but the spaces stay, as they may belong to the value:
  // "\n value \n\n" becomes " value ".
  EXPECT_EQ(runTask(defaults.currentPreference("Key", std::nullopt)), " value ");
  // A read that fails gives an empty text instead of an error. The reason is not lost: it goes to
  // the log, which the last check reads.
  EXPECT_EQ(runTask(defaults.currentPreference("missing", "com.example")), "");
  EXPECT_EQ(tools.recorded(), (std::vector<ToolRun>{
                                  {"defaults", "write", "Apple Global Domain", "Key", "-string", "on"},
                                  {"defaults", "write", "com.example", "Flag", "-bool", "YES"},
                                  {"defaults", "read", "Apple Global Domain", "Key"},
                                  {"defaults", "read", "com.example", "missing"},
                              }));
  EXPECT_EQ(tools.logger->messages().back(), "defaults read com.example missing exited with code 1: does not exist");
}

TEST(SimulatorDefaultsTests, ApprovingFollowsTheSimulatorsState) {
  // One simulator state with the runs it should cause. A null error means that the approval should
  // succeed.
  struct Case {
    std::uint64_t state;
    std::vector<std::string> tools;  // the tools run, in order
    const char* error;
  };
  const Case cases[] = {
      {3, {"launchctl stop", "defaults import", "launchctl start"}, nullptr},
      {1, {"defaults import"}, nullptr},
      {2, {}, "Cannot amend a plist when the Simulator state is booting, should be shutdown or booted"},
      {4, {}, "Cannot amend a plist when the Simulator state is shuttingDown, should be shutdown or booted"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.state);
    // A new fake for each state, so the recorded runs belong to this case alone.
    FakeRuntimeTools tools(test.state);
    SimulatorDefaults defaults(tools.simulator);
    if (test.error) {
      {
        auto error = vn::testing::thrown<SimulatorDefaultsError>(
            [&] { runTask(defaults.approveLocationServices({"com.example.app"})); });
        EXPECT_STREQ(error.what(), test.error);
      }
    } else {
      runTask(defaults.approveLocationServices({"com.example.app"}));
    }
    std::vector<std::string> ran;
    // Two words are enough to tell the runs apart, and the import's temporary file name is not
    // known beforehand.
    for (const auto& run : tools.recorded()) ran.push_back(run[0] + " " + run[1]);
    EXPECT_EQ(ran, test.tools);
    if (!test.error) {
      // On a booted simulator the launchctl stop comes first and moves the import to index 1; on a
      // shut-down one it is at 0. Word 2 of the run is the plist to change and word 3 the file
      // with the new contents.
      const auto import = tools.recorded()[test.state == 3 ? 1 : 0];
      EXPECT_EQ(import[2], *tools.device->dataPath_ + "/Library/Caches/locationd/clients.plist");
      // The edit's own file is gone once imported.
      EXPECT_FALSE(std::filesystem::exists(import[3]));
    }
  }
}

TEST(SimulatorDefaultsTests, AFailedImportOnABootedSimulatorStartsTheDaemonAgain) {
  FakeRuntimeTools tools;
  // The import and the restart both fail while the stop succeeds, so two errors compete to be
  // reported.
  tools.answers = [](const ToolRun& run) {
    if (run[0] == "defaults") return ToolAnswer{"", "no space", 1};
    if (run[1] == "start") return ToolAnswer{"", "refused", 1};
    return ToolAnswer{};
  };
  SimulatorDefaults defaults(tools.simulator);
  {
    auto error = vn::testing::thrown<SimulatorDefaultsError>(
        [&] { runTask(defaults.approveLocationServices({"com.example.app"})); });
    // The import's error wins. The later failure to start the daemon must not hide what went wrong
    // first.
    EXPECT_EQ(std::string(error.what()).rfind("defaults import ", 0), 0u);
  }
  // Stop, import, start: the restart is attempted although the import failed, as the daemon would
  // otherwise stay stopped. The size is asserted because the next line indexes the third run.
  ASSERT_EQ(tools.recorded().size(), 3u);
  EXPECT_EQ(tools.recorded()[2], (ToolRun{"launchctl", "start", "locationd"}));
}

TEST(SimulatorDefaultsTests, AnUnreadableClientsListFailsAndImportsNothing) {
  FakeRuntimeTools tools(1);
  const std::string clients = *tools.device->dataPath_ + "/Library/Caches/locationd/clients.plist";
  std::filesystem::create_directories(std::filesystem::path(clients).parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // command reads it.
  std::ofstream(clients) << "not a property list";
  SimulatorDefaults defaults(tools.simulator);
  EXPECT_THROW(runTask(defaults.approveLocationServices({"com.example.app"})), SimulatorDefaultsError);
  // No tool has run at all, so the existing list is read and found unusable before any import is
  // tried.
  EXPECT_TRUE(tools.recorded().empty());
}

TEST(SimulatorDefaultsTests, MissingDataAndValuesNoPropertyListCanHoldRunNothing) {
  FakeRuntimeTools tools;
  // Cleared after the fake has built its simulator, so the command must look the path up when it
  // is called.
  tools.device->dataPath_ = std::nullopt;
  SimulatorDefaults defaults(tools.simulator);
  {
    auto error = vn::testing::thrown<SimulatorDefaultsError>(
        [&] { runTask(defaults.revokeLocationServices({"com.example.app"})); });
    EXPECT_STREQ(error.what(), "The Simulator has no data directory, so its plists cannot be located");
  }
  // The path is chosen here so that the error text can be compared in full. A null is a Core
  // Foundation value but not one of the property list types, so a dictionary holding it cannot be
  // written out.
  const std::string path = tools.folder + "/written/temporary.plist";
  {
    auto error = vn::testing::thrown<SimulatorDefaultsError>([&] {
      SimulatorDefaults::writeTemporaryPlist({{"key", vnp::cf::Null{}}}, path);
    });
    EXPECT_EQ(error.what(), "Failed to write out defaults to temporary file " + path);
  }
  EXPECT_TRUE(tools.recorded().empty());
}

}  // namespace
