/*
 * Brings a simulator to Shutdown from its present state, and builds reboot and erase on that.
 * safeShutdown picks the path: nothing to do when already shut down, a wait when still being
 * created, otherwise a shutdown request to the device. Reboot and erase both await it first, so
 * their own step does not start when it throws. The shutdown request's completion is not the end
 * of the work: the simulator's own state is awaited after it.
 */
#include "VnSimulatorControl/Commands/SimulatorPowerCommands.h"

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Management/TargetResolveState.h"
#include "VnSimulatorControl/Commands/SimulatorLifecycleCommands.h"
#include "VnSimulatorControl/Commands/SimulatorStateError.h"
#include "VnSimulatorControl/Frameworks/CoreSimulatorCompletion.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/cs/SimError.h"

namespace vn {

namespace {

// Whether the shutdown request failed only because the device was not running.
bool isAlreadyShutdown(const std::exception_ptr& error) {
  // The error can be inspected only by rethrowing it and catching by type. Domain and code must
  // both match, as a code has meaning only within its domain.
  try {
    std::rethrow_exception(error);
  } catch (const vnp::fnd::Error& platformError) {
    return platformError.domain() == vnp::cs::kSimErrorDomain &&
           platformError.code() == vnp::cs::kSimErrorIncorrectState;
  } catch (...) {
    return false;
  }
}

Task<void> eraseDevice(std::shared_ptr<vnp::cs::SimDevice> device, vnp::dispatch::Queue queue,
                       std::optional<PollDeadline> deadline) {
  co_await awaitCoreSimulatorCompletion(
      [device, queue](CoreSimulatorCompletionHandler completion) {
        // The inner lambda captures by reference and moves the completion out, so the guard has to
        // run it before returning, and no more than once.
        VnObjCExceptionGuard::guarded(
            [&] { device->eraseContentsAndSettingsAsyncWithCompletionQueue(queue, std::move(completion)); });
      },
      std::move(deadline));
}

Task<void> shutdownSimulator(std::shared_ptr<Simulator> simulator) {
  simulator->logger()->debug()->log("Shutting down Simulator " + simulator->udid());
  std::shared_ptr<vnp::cs::SimDevice> device = simulator->device();
  std::exception_ptr failure;
  try {
    co_await awaitCoreSimulatorCompletion(
        [device](CoreSimulatorCompletionHandler completion) {
          VnObjCExceptionGuard::guarded(
              [&] { device->shutdownAsyncWithCompletionQueue(userInitiatedQueue(), std::move(completion)); });
        },
        PollDeadline{ControlCoreGlobalConfiguration::slowTimeout, "Simulator " + simulator->udid() + " to shut down"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The device may have stopped between safeShutdown's look at the state and this request. That
    // error counts as success and goes on to the state wait below; any other failure is rethrown
    // unchanged.
    if (!isAlreadyShutdown(failure)) std::rethrow_exception(failure);
    simulator->logger()->log("Got Error Code " + std::to_string(vnp::cs::kSimErrorIncorrectState) +
                             " from shutdown, simulator is already shutdown");
  }
  // This wait has a deadline of its own, so request and wait together can take up to twice
  // slowTimeout.
  co_await TargetResolveState(simulator, TargetState::shutdown,
                              PollDeadline{ControlCoreGlobalConfiguration::slowTimeout,
                                           "Simulator " + simulator->udid() + " to resolve state shutdown"});
}

Task<void> eraseCreatingSimulator(std::shared_ptr<Simulator> simulator) {
  simulator->logger()->debug()->log("Erasing Simulator " + simulator->udid());
  co_await eraseDevice(
      simulator->device(), userInitiatedQueue(),
      PollDeadline{ControlCoreGlobalConfiguration::slowTimeout, "Simulator " + simulator->udid() + " to be erased"});
  co_await TargetResolveState(simulator, TargetState::shutdown,
                              PollDeadline{ControlCoreGlobalConfiguration::regularTimeout,
                                           "Simulator to transition from Creating -> Shutdown"});
}

// A simulator being created becomes Shutdown by itself once creation completes; one that does not
// in time is erased. Only the time-out leads there: a cancellation or any other failure is the
// caller's to see.
Task<void> transitionCreatingToShutdown(std::shared_ptr<Simulator> simulator, double settleTimeout) {
  bool timedOut = false;
  try {
    co_await TargetResolveState(simulator, TargetState::shutdown,
                                PollDeadline{settleTimeout, "Simulator to resolve state shutdown"});
  } catch (const PollTimeoutError&) {
    timedOut = true;
  }
  // co_await is not allowed inside a catch handler, so the handler only notes the time-out and the
  // erase starts here.
  if (timedOut) co_await eraseCreatingSimulator(simulator);
}

Task<void> safeShutdown(std::shared_ptr<Simulator> simulator, double creationSettleTimeout) {
  const std::string udid = simulator->udid();
  simulator->logger()->debug()->log("Starting Safe Shutdown of " + udid);
  if (simulator->state() == TargetState::unknown)
    throw SimulatorStateError(SimulatorStateError::UnknownState{"prepare for usage"});
  if (simulator->state() == TargetState::shutdown) {
    simulator->logger()->debug()->log("Shutdown of " + udid + " succeeded as it is already shutdown");
    co_return;
  }
  if (simulator->state() == TargetState::creating) {
    co_await transitionCreatingToShutdown(simulator, creationSettleTimeout);
  } else {
    // Every state other than unknown, shutdown and creating lands here, not just a running
    // simulator.
    co_await shutdownSimulator(simulator);
  }
}

Task<void> rebootSimulator(std::shared_ptr<Simulator> simulator, double creationSettleTimeout) {
  co_await safeShutdown(simulator, creationSettleTimeout);
  co_await SimulatorLifecycleCommands(simulator).boot(SimulatorBootConfiguration::defaultConfiguration());
}

Task<void> eraseSimulator(std::shared_ptr<Simulator> simulator) {
  // A simulator still being created may be erased twice: once when it does not settle within
  // regularTimeout, then again below, since safeShutdown does not tell which path it took.
  co_await safeShutdown(simulator, ControlCoreGlobalConfiguration::regularTimeout);
  simulator->logger()->log("Erasing " + simulator->description());
  // No deadline is passed here, unlike the erase of a simulator stuck in creation. The completion
  // is asked for on the main queue, so that queue must be free to run it.
  co_await eraseDevice(simulator->device(), vnp::dispatch::Queue::main(), std::nullopt);
  simulator->logger()->log("Erased " + simulator->description());
}

}  // namespace

Task<void> SimulatorPowerCommands::shutdown() { return safeShutdown(simulator_, creationSettleTimeout_); }

Task<void> SimulatorPowerCommands::reboot() { return rebootSimulator(simulator_, creationSettleTimeout_); }

Task<void> Simulator::erase() { return eraseSimulator(shared_from_this()); }

std::shared_ptr<PowerCommands> Simulator::power() {
  // Made anew on each call. The commands hold the simulator strongly, so a simulator that stored
  // them would keep itself alive.
  return std::make_shared<SimulatorPowerCommands>(shared_from_this());
}

}  // namespace vn
