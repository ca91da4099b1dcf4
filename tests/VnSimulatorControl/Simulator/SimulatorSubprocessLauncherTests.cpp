/*
 * Checks what the subprocess launcher hands to a simulator device and what it makes of the
 * answers. The fake device records each spawn's path and options, so most tests start a process
 * and compare the recorded dictionary with the expected one. Others replace the fake's spawn
 * callback to return an error, or to hold back the termination handler until the test supplies a
 * status. A spawn thus has two separate ends: a completion giving the process identifier, and a
 * later termination giving the exit status.
 */
#include <gtest/gtest.h>

#include <future>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using Mode = Subprocess::LaunchMode;

// The launcher reads the device's state when choosing its options, so each test picks the raw
// number: 3 is booted, 1 is shut down.
std::shared_ptr<Simulator> simulatorIn(std::uint64_t state) {
  auto device = std::make_shared<FakeDevice>("Test Phone", state);
  return Simulator::fromSimDevice(device, nullptr, SimulatorHIDEventLogging::redacted, {});
}

// The unchecked cast is valid only for simulators built on a FakeDevice, as simulatorIn does.
FakeDevice& fakeOf(const std::shared_ptr<Simulator>& simulator) {
  return static_cast<FakeDevice&>(*simulator->device());
}

// What the device is handed for one spawn.
vnp::cf::Dict spawned(const std::shared_ptr<Simulator>& simulator, Subprocess subprocess,
                      std::optional<int> output = std::nullopt, std::optional<int> error = std::nullopt,
                      std::optional<int> input = std::nullopt) {
  // The parameters here run output, error, input, while the launcher takes input first, so the
  // order changes in the call below.
  SimulatorSubprocessLauncher launcher(simulator);
  runTask(launcher.spawn(std::move(subprocess), input, output, error, nullptr));
  auto spawns = fakeOf(simulator).spawns();
  EXPECT_FALSE(spawns.empty());
  // A failed EXPECT does not leave the function, so the empty case is handled again here; calling
  // back() on an empty vector would be undefined.
  return spawns.empty() ? vnp::cf::Dict{} : spawns.back().options;
}

// The rule for standalone is the main point. Default mode gives false only on a booted device and
// true for states 1, 2 and 42; posixSpawn gives true even when booted, and launchd gives false
// even when shut down. The path is always put first in the arguments. A descriptor that was not
// given leaves its key out, and a standard input never appears in the options.
TEST(SimulatorSubprocessLauncherTests, SpawnOptionsFollowModeStateDescriptorsAndEnvironment) {
  struct Case {
    const char* name;
    std::uint64_t state;
    Subprocess subprocess;
    std::optional<int> output, error, input;
    vnp::cf::Dict expected;
  };
  // The same two variables in both forms: exact and additions are each expected to pass them on as
  // they are, while the default and inherited environments give an empty dictionary.
  const Subprocess::EnvironmentMap map{{"A", "1"}, {"B", "two"}};
  const vnp::cf::Dict mapValues{{"A", "1"}, {"B", "two"}};
  const Case cases[] = {
      {"default mode on a booted device, descriptors given",
       3,
       {"/usr/bin/tool", {"x", "y"}, Subprocess::Environment::exact(map), Mode::defaultMode},
       5,
       6,
       std::nullopt,
       {{"arguments", vnp::cf::Array{"/usr/bin/tool", "x", "y"}},
        {"environment", mapValues},
        {"stdout", std::int64_t{5}},
        {"stderr", std::int64_t{6}},
        {"standalone", false}}},
      {"default mode on a shut-down device, no arguments, no descriptors",
       1,
       {"/usr/bin/tool", {}, Subprocess::Environment::exact({}), Mode::defaultMode},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"arguments", vnp::cf::Array{"/usr/bin/tool"}}, {"environment", vnp::cf::Dict{}}, {"standalone", true}}},
      {"default mode while booting, a standard input left out",
       2,
       {"/usr/bin/tool", {}, Subprocess::Environment::additions(map), Mode::defaultMode},
       std::nullopt,
       7,
       3,
       {{"arguments", vnp::cf::Array{"/usr/bin/tool"}},
        {"environment", mapValues},
        {"stderr", std::int64_t{7}},
        {"standalone", true}}},
      {"default mode on an unknown state",
       42,
       {"/usr/bin/tool", {}, Subprocess::Environment::zebDefault(), Mode::defaultMode},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"arguments", vnp::cf::Array{"/usr/bin/tool"}}, {"environment", vnp::cf::Dict{}}, {"standalone", true}}},
      {"posixSpawn on a booted device",
       3,
       {"/usr/bin/tool", {}, Subprocess::Environment::inherit(), Mode::posixSpawn},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"arguments", vnp::cf::Array{"/usr/bin/tool"}}, {"environment", vnp::cf::Dict{}}, {"standalone", true}}},
      {"launchd on a shut-down device",
       1,
       {"/usr/bin/tool", {"-v"}, Subprocess::Environment::exact(map), Mode::launchd},
       1,
       std::nullopt,
       std::nullopt,
       {{"arguments", vnp::cf::Array{"/usr/bin/tool", "-v"}},
        {"environment", mapValues},
        {"stdout", std::int64_t{1}},
        {"standalone", false}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto simulator = simulatorIn(test.state);
    // Whole dictionaries are compared, so an unexpected extra key fails the case just as a missing
    // one does.
    EXPECT_EQ(spawned(simulator, test.subprocess, test.output, test.error, test.input), test.expected);
    // The path is also passed beside the options, so it is checked separately from the first
    // argument.
    EXPECT_EQ(fakeOf(simulator).spawns().back().path, "/usr/bin/tool");
  }
}

// Unlike the spawn options, these arguments hold only what was passed in, with no path in front,
// and there is no standalone key.
TEST(SimulatorSubprocessLauncherTests, LaunchOptionsCarryTheDebuggerWaitOnlyWhenAsked) {
  const vnp::cf::Dict plain{{"arguments", vnp::cf::Array{"-a"}}, {"environment", vnp::cf::Dict{{"K", "V"}}}};
  EXPECT_EQ(SimulatorSubprocessLauncher::launchOptions({"-a"}, {{"K", "V"}}, false), plain);
  auto waiting = plain;
  // The key holds the integer 1, not true, and is missing altogether when no wait is asked for; it
  // is not set to 0.
  waiting["wait_for_debugger"] = std::int64_t{1};
  EXPECT_EQ(SimulatorSubprocessLauncher::launchOptions({"-a"}, {{"K", "V"}}, true), waiting);
}

// An error from the device must reach the caller as the same kind of error with its code, 164, and
// not wrapped in one of the launcher's own.
TEST(SimulatorSubprocessLauncherTests, TheDevicesErrorFailsTheSpawnUnchanged) {
  auto simulator = simulatorIn(3);
  // The completion is called through the queue that came with it, as an asynchronous answer, with
  // the error and a process identifier of 0.
  fakeOf(simulator).onSpawn = [](const FakeDevice::Spawn&, vnp::dispatch::Queue, vnp::cs::SpawnTerminationHandler,
                                 vnp::dispatch::Queue queue, vnp::cs::SpawnCompletion completion) {
    queue.async([completion] { completion(vn::testing::simError(164), 0); });
  };
  SimulatorSubprocessLauncher launcher(simulator);
  {
    auto error = vn::testing::thrown<vnp::fnd::Error>([&] {
      runTask(launcher.spawn({"/usr/bin/tool", {}}, std::nullopt, std::nullopt, std::nullopt, nullptr));
    });
    EXPECT_EQ(error.code(), 164);
  }
}

// The device takes these texts as strings that a NUL would cut short, so an argument, an
// environment value and the path are each tried with one inside.
TEST(SimulatorSubprocessLauncherTests, TextsWithANulByteAreRefusedBeforeAnySpawn) {
  auto simulator = simulatorIn(3);
  SimulatorSubprocessLauncher launcher(simulator);
  // The explicit lengths are needed: built from the bare literal, "a\0b" would stop at the NUL and
  // become "a", leaving nothing to refuse.
  const Subprocess refused[] = {
      {"/usr/bin/tool", {std::string("a\0b", 3)}},
      {"/usr/bin/tool", {}, Subprocess::Environment::exact({{"K", std::string("v\0w", 3)}})},
      {std::string("/bin/to\0ol", 10), {}},
  };
  for (const auto& subprocess : refused) {
    EXPECT_THROW(runTask(launcher.spawn(subprocess, std::nullopt, std::nullopt, std::nullopt, nullptr)),
                 SubprocessError);
  }
  // The refusal comes before the device is called at all, so no process is left running by a
  // failed launch.
  EXPECT_TRUE(fakeOf(simulator).spawns().empty());
}

// The device's termination callback of the last spawn, called when the test says so.
struct HeldTermination {
  std::mutex mutex;
  vnp::cs::SpawnTerminationHandler handler;
  // The lock pairs with the one taken when the handler is stored, as the two may run on different
  // threads. It must be called only after a spawn has stored a handler, since an empty one cannot
  // be called.
  void end(int status) {
    std::lock_guard guard(mutex);
    handler(status);
  }
};

// Replaces the fake's spawn behaviour, so it must be called before the launch. Shared ownership
// keeps the held handler alive for both the callback and the test. A further spawn would overwrite
// the handler, so only the latest process can be ended.
std::shared_ptr<HeldTermination> holdTermination(const std::shared_ptr<Simulator>& simulator) {
  auto held = std::make_shared<HeldTermination>();
  fakeOf(simulator).onSpawn = [held](const FakeDevice::Spawn&, vnp::dispatch::Queue,
                                     vnp::cs::SpawnTerminationHandler terminated, vnp::dispatch::Queue queue,
                                     vnp::cs::SpawnCompletion completion) {
    {
      std::lock_guard guard(held->mutex);
      held->handler = terminated;
    }
    // The completion is queued after the handler is stored, so once the launch has returned 77,
    // end() has a handler to call.
    queue.async([completion] { completion(nullptr, 77); });
  };
  return held;
}

TEST(SimulatorSubprocessLauncherTests, AStatusResolvedBeforeTheAwaitIsReturnedAtOnceAndAgain) {
  auto simulator = simulatorIn(3);
  auto held = holdTermination(simulator);
  SimulatorSubprocessLauncher launcher(simulator);
  auto launched = runTask(launcher.spawn({"/usr/bin/tool", {}}, std::nullopt, std::nullopt, std::nullopt, nullptr));
  EXPECT_EQ(launched.processIdentifier, 77);
  // The process ends before anyone asks for its status, so the status has to be kept for later.
  held->end(256);
  // The status comes back as the device gave it, 256, without being decoded into an exit code, and
  // taking it once does not use it up.
  EXPECT_EQ(runTask(launched.exitStatLoc()), 256);
  EXPECT_EQ(runTask(launched.exitStatLoc()), 256);
}

// Two tasks wait for one process. A single end must resume both with the same status, so the
// waiters have to be kept as a collection and not in one slot.
TEST(SimulatorSubprocessLauncherTests, EveryWaiterThatAwaitsBeforeTheEndIsResumedWithTheStatus) {
  auto simulator = simulatorIn(3);
  auto held = holdTermination(simulator);
  SimulatorSubprocessLauncher launcher(simulator);
  auto launched = runTask(launcher.spawn({"/usr/bin/tool", {}}, std::nullopt, std::nullopt, std::nullopt, nullptr));
  Strand strand;
  // Each call makes its own task, and both share the strand, so neither may block it while
  // waiting.
  auto first = spawn(strand, launched.exitStatLoc());
  auto second = spawn(strand, launched.exitStatLoc());
  // Both wait: each wait starts a task of its own on the strand, so it takes two rounds.
  vn::testing::settle(strand);
  vn::testing::settle(strand);
  EXPECT_FALSE(first.isFinished());
  // One termination with status 9 has to reach both tasks.
  held->end(9);
  EXPECT_EQ(runTask(first.value()), 9);
  EXPECT_EQ(runTask(second.value()), 9);
}

}  // namespace
