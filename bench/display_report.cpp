// What one display read costs a booted Test Phone: report() of its display commands (an envelope,
// a new session, one request and its decoding), beside one request and reply on an XPC
// connection to the same feature that is already open, measured in the same run.
//
// It loads the simulator framework, which refuses root: run it as an ordinary user, for instance
// tests/run-unprivileged build/bench/bench_display_report.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <map>

#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayProtocol.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "bench/MedianReporter.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"

namespace {

using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

struct BootedPhone {
  BootedPhone() {
    vn::testing::serveMainQueue();
    udid = devices.create("bench", "Test Phone", "iOS 18.2");
    devices.boot(udid);
    simulator = bootstrap.set()->simulator(udid);
  }
  DeviceSetFixture devices;
  vn::SimulatorControlBootstrap bootstrap{
      vn::SimulatorControlConfiguration(devices.path(), nullptr, vn::SimulatorHIDEventLogging::redacted)};
  std::string udid;
  std::shared_ptr<vn::Simulator> simulator;
};

BootedPhone& phone() {
  static BootedPhone booted;
  return booted;
}

// The reference: the same request on a connection opened once, answered through a promise.
void BM_RequestOnAnOpenConnection(benchmark::State& state) {
  auto& booted = phone();
  auto client = vn::coreDeviceClient(*booted.simulator);
  auto connection = vn::SimulatorCoreDevice::connect(vn::SimulatorXPCConnector::simulator(*booted.simulator),
                                                     vn::SimulatorDisplayProtocol::kFeature);
  connection->setEventHandler([](const vnp::xpc::ObjectRef&) {});
  connection->resume();
  for (auto _ : state) {
    auto request = client->request(vn::SimulatorDisplayProtocol::kAction, vn::CoreDeviceEmptyInput{});
    std::promise<vnp::xpc::ObjectRef> answer;
    connection->sendWithReply(request, [&answer](const vnp::xpc::ObjectRef& reply) { answer.set_value(reply); });
    benchmark::DoNotOptimize(answer.get_future().get());
  }
  connection->cancel();
}
BENCHMARK(BM_RequestOnAnOpenConnection)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

void BM_DisplayReport(benchmark::State& state) {
  auto displays = phone().simulator->displays();
  for (auto _ : state) {
    auto report = runTask(displays->report());
    if (!std::holds_alternative<vn::SimulatorDisplayReport::Displays>(report.value())) {
      state.SkipWithError("the display report failed");
      break;
    }
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_DisplayReport)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Before any coroutine runs: the lookup may wait seconds on a tool.
  (void)vn::XcodeConfiguration::developerDirectory();
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double reference = reporter.realMicroseconds["BM_RequestOnAnOpenConnection"];
  const double report = reporter.realMicroseconds["BM_DisplayReport"];
  std::printf("\nmedians: report() %.1f us, one request on an open connection %.1f us; ratio %.2f (goal <= 5)\n",
              report, reference, reference > 0 ? report / reference : 0.0);
  benchmark::Shutdown();
  return 0;
}
