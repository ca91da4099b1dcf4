// A trivial program run to its end inside a booted stand-in device through the runtime tools,
// beside the same program run on the host launcher, measured in the same run (interleaved, so
// the machine's noise falls on both). Prints each median and their ratio. Run it as an ordinary
// user (the simulator framework refuses root): tests/run-unprivileged $PWD/build/bench/bench_in_simulator_run
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/support/RunTask.h"
#include "vnp/dispatch/Queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 40;
constexpr const char* kProgram = "/bin/true";

// Runs `vnsim` (built beside this program's folder) and gives its standard output.
std::string vnsim(const std::vector<std::string>& arguments) {
  const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "standin/tools/vnsim";
  auto completed =
      vn::testing::runTask(vn::run(vn::Subprocess{tool.string(), arguments, vn::Subprocess::Environment::inherit()},
                                   std::make_shared<vn::HostSubprocessLauncher>(), vn::Subprocess::Input::closed(),
                                   vn::ExitPolicy::mustExitZero(), 120.0, nullptr));
  return completed.standardOutput;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  if (::geteuid() == 0) {
    std::fprintf(stderr, "run as an ordinary user: tests/run-unprivileged %s\n", "build/bench/bench_in_simulator_run");
    return 2;
  }
  // Before any coroutine runs: the lookup may wait seconds on a tool.
  (void)vn::XcodeConfiguration::developerDirectory();
  std::thread([] { vnp::dispatch::dispatchMain(); }).detach();
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-setXXXXXX").string();
  const std::string set = ::mkdtemp(pattern.data());
  std::string udid = vnsim({"create", set, "bench phone", "Test Phone", "iOS 18.2"});
  udid.erase(udid.find_last_not_of('\n') + 1);
  vnsim({"boot", set, udid});

  vn::SimulatorControlBootstrap bootstrap(
      vn::SimulatorControlConfiguration(set, nullptr, vn::SimulatorHIDEventLogging::redacted));
  auto simulator = bootstrap.set()->simulator(udid);
  auto tools = simulator->runtimeTools();
  auto host = std::make_shared<vn::HostSubprocessLauncher>();

  std::vector<double> inSimulator, onHost;
  for (int round = 0; round < kRounds + 2; ++round) {
    auto began = Clock::now();
    vn::testing::runTask(tools.runHostExecutable(kProgram));
    const double simulated = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    began = Clock::now();
    vn::testing::runTask(vn::run(vn::Subprocess{kProgram, {}, vn::Subprocess::Environment::exact({})}, host,
                                 vn::Subprocess::Output<>::data(), vn::Subprocess::Output<>::data(),
                                 vn::Subprocess::Input::closed(), vn::ExitPolicy::any(), std::nullopt, nullptr));
    const double hosted = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    // The first rounds warm both roads up.
    if (round < 2) continue;
    inSimulator.push_back(simulated);
    onHost.push_back(hosted);
  }
  const double simulatedMedian = median(inSimulator);
  const double hostedMedian = median(onHost);
  std::printf("in-simulator run (runtime tools, booted device): median %.3f ms over %d runs\n", simulatedMedian,
              kRounds);
  std::printf("host run (Subprocess on the host launcher):      median %.3f ms over %d runs\n", hostedMedian, kRounds);
  std::printf("ratio in-simulator / host: %.2f (target: at most 2)\n", simulatedMedian / hostedMedian);

  vnsim({"reap", set});
  std::filesystem::remove_all(set);
  std::fflush(stdout);
  std::_Exit(0);
}
