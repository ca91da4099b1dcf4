/*
 * Probes a simulator for motion support and for its displays, then reduces both answers to three
 * flags. The coroutine gathers the answers and keeps a display error as a value; the pure step in
 * from() decides whether that error means "no" or must be thrown.
 */
#include "VnSimulatorControl/Commands/SimulatorCapabilities.h"

#include <algorithm>
#include <chrono>

#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

SimulatorCapabilities SimulatorCapabilities::from(
    const MotionCapabilities& motion, const std::variant<SimulatorDisplayConfiguration, std::exception_ptr>& displays) {
  SimulatorCapabilities capabilities;
  capabilities.hingeAngle = motion.hingeAngle.value_or(false);
  capabilities.deviceMotion = motion.deviceMotionState.value_or(false);
  if (const auto* configuration = std::get_if<SimulatorDisplayConfiguration>(&displays)) {
    // Only integrated displays count: one integrated and two others give 1, which is not more than
    // one, so the flag stays false.
    const auto integrated = std::count_if(configuration->displays.begin(), configuration->displays.end(),
                                          [](const SimulatorDisplay& display) { return display.isIntegrated; });
    capabilities.multipleDisplays = integrated > 1;
    return capabilities;
  }
  const auto& error = std::get<std::exception_ptr>(displays);
  // Rethrowing a null exception_ptr is undefined, so a null error ends here with multipleDisplays
  // still false.
  if (!error) return capabilities;
  try {
    std::rethrow_exception(error);
  } catch (const SimulatorCoreDeviceError& failure) {
    // The bare throw passes the original exception on; errors of other types never enter this
    // handler and leave by themselves.
    if (!std::holds_alternative<SimulatorCoreDeviceError::Unsupported>(failure.value())) throw;
  }
  return capabilities;
}

namespace {

// The motion probe first, then exactly one display read, used whatever it holds.
Task<SimulatorCapabilities> capabilitiesOf(std::shared_ptr<Simulator> simulator) {
  const MotionCapabilities motion = co_await MotionCapabilities::resolve(simulator);
  auto displays = simulator->displays();
  std::variant<SimulatorDisplayConfiguration, std::exception_ptr> configuration;
  try {
    configuration = co_await displays->settledConfiguration(std::chrono::nanoseconds(0));
  } catch (...) {
    // Stored rather than handled, so that the rule on which errors are tolerated stays in from().
    configuration = std::current_exception();
  }
  co_return SimulatorCapabilities::from(motion, configuration);
}

}  // namespace

// The coroutine receives an owning pointer, so the simulator outlives the awaits.
Task<SimulatorCapabilities> Simulator::capabilities() { return capabilitiesOf(shared_from_this()); }

}  // namespace vn
