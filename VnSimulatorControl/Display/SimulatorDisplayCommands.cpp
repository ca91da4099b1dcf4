/*
 * Reads display reports, touchscreens and report pushes from one simulator through its CoreDevice
 * client. The coroutines take their shared pointers by value, so the coroutine frame keeps the
 * client or simulator alive across suspensions. The public methods are plain functions that lock
 * the weak simulator first, so a WeakTargetError leaves the call itself rather than the awaited
 * task. The simulator's own entry points to its displays and target details are defined here too.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"
#include "VnSimulatorControl/Display/SimulatorDisplayProtocol.h"
#include "VnSimulatorControl/Display/SimulatorDisplayUpdatesProtocol.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"

namespace vn {

namespace {

Task<SimulatorDisplayReport> readReport(std::shared_ptr<SimulatorCoreDeviceClient> client) {
  // Set only in the handler. The successful path returns inside the try, so the dereference after
  // it is reached only with a value. Errors of other types are not turned into a failed report and
  // leave through the task.
  std::optional<SimulatorCoreDeviceError> failure;
  try {
    auto request = client->request(SimulatorDisplayProtocol::kAction, CoreDeviceEmptyInput{});
    auto session = client->session<SimulatorDisplayReport>(SimulatorDisplayProtocol::kFeature);
    SimulatorDisplayReport report = co_await session->read(request, SimulatorDisplayProtocol::report);
    co_return report;
  } catch (const SimulatorCoreDeviceError& error) {
    failure = error;
  }
  co_return SimulatorDisplayReport::failed(*failure);
}

Task<std::vector<SimulatorTouchscreen>> noTouchscreens() { co_return std::vector<SimulatorTouchscreen>{}; }

Task<std::vector<SimulatorTouchscreen>> readTouchscreens(std::shared_ptr<SimulatorCoreDeviceClient> client) {
  auto request = XPCEncoder().encode(SimulatorTouchscreenProtocol::Request{});
  auto session = client->session<std::vector<SimulatorTouchscreen>>(SimulatorTouchscreenProtocol::kFeature);
  co_return co_await session->read(request, SimulatorTouchscreenProtocol::touchscreens);
}

}  // namespace

std::shared_ptr<SimulatorDisplayCommands> SimulatorDisplayCommands::create(
    const std::shared_ptr<Simulator>& simulator) {
  return std::shared_ptr<SimulatorDisplayCommands>(new SimulatorDisplayCommands(simulator));
}

std::shared_ptr<Simulator> SimulatorDisplayCommands::strongSimulator() const {
  auto simulator = simulator_.lock();
  if (!simulator) throw WeakTargetError::simulator();
  return simulator;
}

Task<SimulatorDisplayReport> SimulatorDisplayCommands::report() {
  return readReport(coreDeviceClient(*strongSimulator()));
}

Task<std::vector<SimulatorTouchscreen>> SimulatorDisplayCommands::touchscreens() {
  auto simulator = strongSimulator();
  // An Apple TV is answered with an empty list before a client is asked for.
  if (simulator->productFamily() == ProductFamily::appleTV) return noTouchscreens();
  return readTouchscreens(coreDeviceClient(*simulator));
}

BufferedStream<SimulatorDisplayReport> SimulatorDisplayCommands::reportPushes() {
  const vnp::fnd::UUID channel;
  auto client = coreDeviceClient(*strongSimulator());
  SimulatorDisplayUpdatesProtocol::StreamInput input{{}, {channel}};
  auto request = client->request(SimulatorDisplayUpdatesProtocol::kAction, input);
  auto session = client->session<SimulatorDisplayReport>(SimulatorDisplayUpdatesProtocol::kFeature);
  return session->subscribe(request, StreamBuffering::unbounded(), [channel](const vnp::xpc::ObjectRef& message) {
    // The UUID sent in the request is also given to the decoder with each message. It is captured
    // by value because the stream is used after this function's locals are gone.
    return SimulatorDisplayUpdatesProtocol::report(message, channel);
  });
}

Logger SimulatorDisplayCommands::logger() const {
  auto simulator = simulator_.lock();
  // A missing simulator gives a null logger here, where strongSimulator() would throw.
  return simulator ? simulator->logger() : nullptr;
}

Task<SimulatorDisplayConfiguration> SimulatorDisplayCommands::configuration(std::chrono::nanoseconds settledWithin) {
  return settledConfiguration(settledWithin);
}

std::shared_ptr<SimulatorDisplayCommands> Simulator::displays() {
  // The commands object holds the simulator weakly, so a strong pointer to it in the simulator's
  // cache makes no ownership cycle.
  return commandCache().resolve<std::shared_ptr<SimulatorDisplayCommands>>(
      [&] { return SimulatorDisplayCommands::create(shared_from_this()); });
}

namespace {

// Only a booted simulator has displays to describe.
Task<TargetDetails> detailsOf(std::shared_ptr<Simulator> simulator, std::set<TargetDetailKey> keys) {
  // Each requested key starts out as unsupported; only the displays entry is replaced below.
  TargetDetails details = TargetDetails::unsupported(keys);
  if (keys.contains(TargetDetailKey::displays)) {
    if (simulator->state() == TargetState::booted) {
      details.displays = co_await simulator->displays()->describedDisplays();
    } else {
      // A simulator that is not booted answers with an empty list, which differs from leaving the
      // key unsupported.
      details.displays = TargetDetail<std::vector<TargetDisplayDescription>>::read({});
    }
  }
  co_return details;
}

}  // namespace

Task<TargetDetails> Simulator::details(std::set<TargetDetailKey> keys) {
  return detailsOf(shared_from_this(), std::move(keys));
}

}  // namespace vn
