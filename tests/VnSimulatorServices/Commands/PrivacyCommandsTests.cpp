// The privacy commands on the fake device: which road each service takes and in what order, with
// and without the device's privacy call, failures part-way keeping what was done, and the
// messages.
#include <gtest/gtest.h>

#include "VnSimulatorServices/Commands/SimulatorPrivacyCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPrivacyError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeRoute.h"
#include "tests/VnSimulatorControl/Fakes/FakeRuntimeTools.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using vn::testing::thrown;
using vn::testing::ToolAnswer;
using S = TargetSettingsService;
using Steps = std::vector<std::string>;

// Runs privacy grants and revokes against fake runtime tools and checks every step they take
// outward. Guest and tool runs are logged by the fake tools, and runCommand adds the bridge
// commands to that same list, so steps() shows how these interleave. Device calls stay in the fake
// device's own log, so their place relative to the other steps shows only when a failure cuts the
// sequence short. A test makes one step fail by putting its full line in failingRun_, or a device
// call by setting the device's refusing text.
constexpr const char* kGuest = "SimulatorFrameworkBridge-iOS";
// Serves both as the selector that says the device has the privacy call and as the start of the
// line the fake logs for it.
constexpr const char* kSetPrivacy = "setPrivacyAccessForService:bundleID:granted:error:";

// Guest runs, tool runs and guest commands land in one list, in the order they happen; the
// device's calls in another.
class PrivacyCommands : public ::testing::Test {
 protected:
  PrivacyCommands() {
    // The run is joined with single spaces so that it can be compared with failingRun_ in the same
    // form that steps() reports.
    tools_.answers = [this](const vn::testing::FakeRuntimeTools::Run& run) {
      std::string line;
      for (const auto& word : run) line += (line.empty() ? "" : " ") + word;
      return line == failingRun_ ? ToolAnswer{"", "refused", 1} : ToolAnswer{};
    };
  }

  SimulatorPrivacyCommands commands() {
    return SimulatorPrivacyCommands(tools_.simulator, [this](BridgeCommand command) { return runCommand(command); });
  }
  // Plays the bridge: it writes the command as one line, logs it, and then either fails or answers
  // with empty output.
  Task<std::string> runCommand(BridgeCommand command) {
    std::string line = "bridge " + serviceAndAction(command);
    // The numbers are positions among the command's alternatives, so they have to move along if
    // that list is reordered. Commands other than these two kinds are logged by service and action
    // alone.
    if (const auto* notifications = command.get<5>()) {
      line += " " + (notifications->get<1>() ? notifications->get<1>()->bundleID : notifications->get<2>()->bundleID);
    } else if (const auto* health = command.get<6>()) {
      const auto& types = health->get<2>() ? *health->get<2>() : *health->get<3>();
      // The count of types is logged because a grant or revoke made here is expected to name none,
      // which shows as types:0.
      line += " " + types.bundleID + " types:" + std::to_string(types.typeIDs.size());
    }
    {
      // The line is logged before the failure check, so a failing command still appears in
      // steps(). It goes in as a run of one word, which steps() gives back unchanged. The braces
      // release the lock before the throw or return.
      std::lock_guard guard(tools_.mutex);
      tools_.runs.push_back({line});
    }
    if (line == failingRun_)
      throw SimulatorFrameworkBridgeError(
          SimulatorFrameworkBridgeError::CommandFailed{serviceAndAction(command), 1, "no"});
    co_return "";
  }

  // Flattens each recorded run to one line, in the order the runs happened.
  Steps steps() {
    Steps lines;
    for (const auto& run : tools_.recorded()) {
      std::string line;
      for (const auto& word : run) line += (line.empty() ? "" : " ") + word;
      lines.push_back(line);
    }
    return lines;
  }
  void withPrivacyCall() { tools_.device->selectors.insert(kSetPrivacy); }

  vn::testing::GuestFixture guest_;
  vn::testing::FakeRuntimeTools tools_;
  // The one line that is to fail, whether it is a tool run or a bridge command, for example
  // "bridge notifications approve com.b". While it is empty, no step is made to fail.
  std::string failingRun_;
};

// Location is the service whose road the rows vary by selector. With the privacy call present, a
// grant uses it and a revoke uses the device's reset; without it, a grant stops locationd, imports
// the list and starts the daemon again, in that order.
TEST_F(PrivacyCommands, EachServiceTakesItsRoad) {
  const std::string guest = kGuest;
  const struct {
    const char* name;
    bool grant;
    bool privacyCall;
    std::set<S> services;
    Steps steps;
    Steps deviceCalls;
  } cases[] = {
      {"guest services: one run per identifier, in order, services sorted",
       true,
       true,
       {S::photos, S::camera},
       {guest + " privacy approve com.a camera photos", guest + " privacy approve com.b camera photos"},
       {}},
      {"revoking runs the guest's revoke",
       false,
       true,
       {S::contacts},
       {guest + " privacy revoke com.a contacts", guest + " privacy revoke com.b contacts"},
       {}},
      {"location by the device call leaves the daemon's list alone",
       true,
       true,
       {S::location},
       {},
       {std::string(kSetPrivacy) + " __CoreLocationAlways com.a 1",
        std::string(kSetPrivacy) + " __CoreLocationAlways com.b 1"}},
      {"location revoked by the device's reset",
       false,
       true,
       {S::location},
       {},
       {"resetPrivacyAccessForService:bundleID:error: __CoreLocationAlways com.a",
        "resetPrivacyAccessForService:bundleID:error: __CoreLocationAlways com.b"}},
      {"without the call, location goes to the daemon's list",
       true,
       false,
       {S::location},
       {"launchctl stop locationd", "defaults import", "launchctl start locationd"},
       {}},
      {"notifications and health: one command per identifier, health with no types",
       true,
       true,
       {S::health, S::notification},
       {"bridge notifications approve com.a", "bridge notifications approve com.b",
        "bridge health approve com.a types:0", "bridge health approve com.b types:0"},
       {}},
      {"every road, in its step's order",
       false,
       true,
       {S::health, S::notification, S::microphone, S::location},
       {guest + " privacy revoke com.a microphone", guest + " privacy revoke com.b microphone",
        "bridge notifications revoke com.a", "bridge notifications revoke com.b", "bridge health revoke com.a types:0",
        "bridge health revoke com.b types:0"},
       {"resetPrivacyAccessForService:bundleID:error: __CoreLocationAlways com.a",
        "resetPrivacyAccessForService:bundleID:error: __CoreLocationAlways com.b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs and selectors are reset for each row, but the device's call log is not, so its length
    // is noted and only the later entries are compared.
    tools_.runs.clear();
    tools_.device->selectors.clear();
    if (c.privacyCall) withPrivacyCall();
    const auto before = tools_.device->settingsCalls().size();
    if (c.grant) {
      // The identifiers are written b before a, while the rows expect a first: the std::set sorts
      // them.
      runTask(commands().grantAccess({"com.b", "com.a"}, c.services));
    } else {
      runTask(commands().revokeAccess({"com.b", "com.a"}, c.services));
    }
    Steps ran = steps();
    // The location list's import names a file of its own; its first two words are enough.
    for (auto& line : ran) {
      // rfind with position 0 looks only at the start of the line, so it acts as a prefix test.
      if (line.rfind("defaults import", 0) == 0) line = "defaults import";
    }
    EXPECT_EQ(ran, c.steps);
    const auto calls = tools_.device->settingsCalls();
    EXPECT_EQ(Steps(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.deviceCalls);
  }
}

// A service nobody handles does not stop the others: photos is approved first, and only then does
// the error name url, the single service left over.
TEST_F(PrivacyCommands, UnhandledServicesFailAfterTheRestIsDone) {
  auto error = thrown<SimulatorPrivacyError>([&] { runTask(commands().grantAccess({"com.a"}, {S::photos, S::url})); });
  EXPECT_EQ(error.description(), "Cannot approve [url] since there is no handling of it");
  EXPECT_EQ(steps(), Steps{std::string(kGuest) + " privacy approve com.a photos"});
  error = thrown<SimulatorPrivacyError>([&] { runTask(commands().revokeAccess({"com.a"}, {S::url})); });
  EXPECT_EQ(error.description(), "Cannot revoke [url] since there is no handling of it");
}

TEST_F(PrivacyCommands, AFailureEndsTheCallAndKeepsEarlierSteps) {
  withPrivacyCall();
  // The refusal matches a whole logged line, not just the selector, so com.a's call succeeds and
  // com.b's fails.
  tools_.device->refusing = std::string(kSetPrivacy) + " __CoreLocationAlways com.b 1";
  auto refused = thrown<vnp::fnd::Error>([&] {
    runTask(commands().grantAccess({"com.a", "com.b"}, {S::location, S::photos, S::notification}));
  });
  EXPECT_EQ(refused.domain(), vnp::cs::kSimErrorDomain);
  // One call for com.a that went through and one for com.b that was refused; nothing undoes the
  // first.
  EXPECT_EQ(tools_.device->settingsCalls().size(), 2u);
  // Photos and notifications were asked for too but never began, which shows that location by the
  // device call comes before the guest runs and the bridge commands.
  EXPECT_TRUE(steps().empty());

  tools_.device->refusing.clear();
  failingRun_ = "bridge notifications approve com.b";
  auto failed = thrown<SimulatorFrameworkBridgeError>([&] {
    runTask(commands().grantAccess({"com.a", "com.b", "com.c"}, {S::notification, S::health, S::url}));
  });
  // The failure at com.b ends everything after it: com.c is not tried, health does not start, and
  // the bridge's error is reported instead of the one for the unhandled url.
  EXPECT_EQ(steps(), (Steps{"bridge notifications approve com.a", "bridge notifications approve com.b"}));
  EXPECT_TRUE(std::holds_alternative<SimulatorFrameworkBridgeError::CommandFailed>(failed.value()));

  tools_.runs.clear();
  // Now a run of the guest tool fails instead of a bridge command. It surfaces as the same error
  // type, and com.b gets no run.
  failingRun_ = std::string(kGuest) + " privacy approve com.a camera";
  thrown<SimulatorFrameworkBridgeError>([&] { runTask(commands().grantAccess({"com.a", "com.b"}, {S::camera})); });
  EXPECT_EQ(steps(), Steps{failingRun_});
}

// The first row leaves both sets empty and expects the message about services, so that check comes
// first. Identifiers are printed in quotes and services with their full type name, unlike the
// short [url] of the unhandled-service message.
TEST_F(PrivacyCommands, EmptySetsAreRefusedServicesFirst) {
  const struct {
    bool grant;
    std::set<std::string> bundleIDs;
    std::set<S> services;
    const char* message;
  } cases[] = {
      {true, {}, {}, "Cannot approve any services for [] since no services were provided"},
      {true, {"a", "b"}, {}, "Cannot approve any services for [\"a\", \"b\"] since no services were provided"},
      {false, {"a"}, {}, "Cannot revoke any services for [\"a\"] since no services were provided"},
      {true,
       {},
       {S::photos},
       "Cannot approve [VnControlCore.TargetSettingsService.photos] since no bundle ids were provided"},
      {false,
       {},
       {S::url, S::contacts},
       "Cannot revoke [VnControlCore.TargetSettingsService.contacts, VnControlCore.TargetSettingsService.url] since no "
       "bundle ids were provided"},
  };
  // With the call available every road is open, so an empty log below means that the checks
  // stopped the command.
  withPrivacyCall();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto error = thrown<SimulatorPrivacyError>([&] {
      runTask(c.grant ? commands().grantAccess(c.bundleIDs, c.services)
                      : commands().revokeAccess(c.bundleIDs, c.services));
    });
    EXPECT_EQ(error.description(), c.message);
  }
  // Nothing is cleared between rows, so checking once here covers all of them.
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(tools_.device->settingsCalls().empty());
}

TEST(PrivacyInvocations, OneRunPerSortedIdentifierWithSortedNames) {
  using I = SimulatorPrivacyCommands::PrivacyInvocation;
  // url has no guest name and drops out silently here; reporting it is left to grantAccess and
  // revokeAccess.
  EXPECT_EQ(SimulatorPrivacyCommands::privacyInvocations({"b", "a"}, {S::photos, S::camera, S::url}, true),
            (std::vector<I>{{"approve", {"a", "camera", "photos"}}, {"approve", {"b", "camera", "photos"}}}));
  EXPECT_EQ(SimulatorPrivacyCommands::privacyInvocations({"a"}, {S::microphone}, false),
            (std::vector<I>{{"revoke", {"a", "microphone"}}}));
  // When no guest service remains there is no invocation at all, not one with an empty list of
  // names.
  EXPECT_TRUE(SimulatorPrivacyCommands::privacyInvocations({"a"}, {S::location, S::url}, true).empty());
}

}  // namespace
