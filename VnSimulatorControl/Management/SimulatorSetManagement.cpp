/*
 * Creates, clones, shuts down and deletes the simulators of a device set. The SimulatorSet methods
 * are thin: most pass shared pointers to free coroutines, whose frames keep the objects alive
 * while CoreSimulator works. Completion callbacks are turned into awaitable tasks by awaitDevice
 * and deleteDevice. Creation resolves a device type and runtime, makes the device and shuts it
 * down, with a clean-up that removes the device after a failure. Deletion runs in a fixed order:
 * shut down, delete, remove the logs, then poll until the device has left the set.
 */
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorPowerCommands.h"
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContext.h"
#include "VnSimulatorControl/Frameworks/CoreSimulatorCompletion.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Management/SimulatorSetError.h"

namespace vn {

namespace {

// Seconds between two looks at the device list while waiting for a removal.
constexpr double kRemovalPollInterval = 0.1;

using DeviceCall = std::function<void(vnp::cs::DeviceCompletion)>;

// Waits for a call that completes with a device or an error; null when it gave neither.
Task<std::shared_ptr<vnp::cs::SimDevice>> awaitDevice(DeviceCall call) {
  // The completion handler passes on only an error, so the device travels in this shared slot. The
  // callback holds its own reference, so the slot stays valid even if this coroutine has ended by
  // then.
  auto device = std::make_shared<std::shared_ptr<vnp::cs::SimDevice>>();
  co_await awaitCoreSimulatorCompletion([call = std::move(call), device](CoreSimulatorCompletionHandler completion) {
    VnObjCExceptionGuard::guarded([&] {
      call([device, completion](vnp::fnd::ErrorRef error, std::shared_ptr<vnp::cs::SimDevice> made) {
        // A device is the result even when an error comes with it.
        if (made && !*device) *device = made;
        // Runs after the slot is filled, since it may wake the waiting coroutine. With neither a
        // device nor an error it reports success, and the caller gets null and throws an error of
        // its own.
        completion(made ? nullptr : std::move(error));
      });
    });
  });
  co_return *device;
}

// The deadline is optional: the clean-up after a failed creation sets one, while an ordinary
// deletion passes none.
Task<void> deleteDevice(std::shared_ptr<vnp::cs::SimDeviceSet> set, std::shared_ptr<vnp::cs::SimDevice> device,
                        std::optional<PollDeadline> deadline) {
  co_await awaitCoreSimulatorCompletion(
      [set, device](CoreSimulatorCompletionHandler completion) {
        VnObjCExceptionGuard::guarded(
            [&] { set->deleteDeviceAsync(device, userInitiatedQueue(), std::move(completion)); });
      },
      std::move(deadline));
}

// Removes a device whose creation failed half-way; the creation's own failure is what the caller
// sees, so a failed removal is only logged.
// Does nothing without a device.
Task<void> removeHalfCreatedDevice(std::shared_ptr<vnp::cs::SimDeviceSet> set,
                                   std::shared_ptr<vnp::cs::SimDevice> device, Logger logger) {
  if (!device) co_return;
  const std::string udid = device->UDID().UUIDString();
  logger->debug()->log("Removing " + udid + " after its creation failed");
  std::exception_ptr failure;
  try {
    co_await deleteDevice(
        set, device,
        PollDeadline{ControlCoreGlobalConfiguration::regularTimeout, "Simulator " + udid + " to be deleted"});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    logger->error()->log(withUnderlyingError("Failed to remove " + udid + " after its creation failed", failure));
}

// Looks about every 0.1 seconds, so a device that leaves after 0.25 seconds is noticed at the look
// near 0.3. Throws RemovalTimedOut once the regular timeout has passed and the device is still
// listed.
Task<void> waitForRemoval(std::shared_ptr<vnp::cs::SimDeviceSet> set, std::string udid) {
  const std::shared_ptr<const Clock> clock = continuousClock();
  const Clock::Instant deadline = clock->now() + durationFromSeconds(ControlCoreGlobalConfiguration::regularTimeout);
  for (;;) {
    co_await checkCancellation();
    std::set<std::string> listed;
    // Only available devices are listed, so one that has become unavailable counts as removed. The
    // comparison is by text, so the given UDID must be spelt as UUIDString() spells it.
    for (const auto& device : set->availableDevices()) listed.insert(device->UDID().UUIDString());
    if (!listed.contains(udid)) co_return;
    // Tested after the list, so a device that is gone by the last look is a success even if the
    // deadline has passed.
    if (clock->now() >= deadline) throw SimulatorSetError(SimulatorSetError::RemovalTimedOut{});
    co_await sleepFor(kRemovalPollInterval);
  }
}

// The device is stored in `created` as soon as it exists, before any later step can throw. The
// caller's clean-up reads that slot to learn what it has to remove.
Task<std::shared_ptr<Simulator>> createAndShutDown(std::shared_ptr<SimulatorSet> self, SimulatorCreationRequest request,
                                                   std::shared_ptr<vnp::cs::SimDeviceType> deviceType,
                                                   std::shared_ptr<vnp::cs::SimRuntime> runtime, std::string name,
                                                   std::shared_ptr<std::shared_ptr<vnp::cs::SimDevice>> created) {
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet = self->deviceSet();
  vnp::dispatch::Queue queue = self->asyncQueue();
  std::shared_ptr<vnp::cs::SimDevice> device =
      co_await awaitDevice([deviceSet, deviceType, runtime, name, queue](vnp::cs::DeviceCompletion completion) {
        deviceSet->createDeviceAsyncWithType(deviceType, runtime, name, queue, std::move(completion));
      });
  if (!device) throw SimulatorSetError(SimulatorSetError::DeviceCreationFailed{});
  *created = device;

  const std::string udid = device->UDID().UUIDString();
  // The lookup goes back through the set, so a new device that is not listed there as available
  // yields null and ends the creation.
  std::shared_ptr<Simulator> simulator = self->simulator(udid);
  if (!simulator) throw SimulatorSetError(SimulatorSetError::SimulatorNotInflated{udid});
  self->logger()->debug()->log("Created Simulator " + udid + " for request " + request.description());
  std::exception_ptr shutdownFailure;
  try {
    co_await simulator->power()->shutdown();
  } catch (...) {
    shutdownFailure = std::current_exception();
  }
  // Wraps the cause, so the caller sees which step failed and why. Throwing it also sets off the
  // removal of the new device.
  if (shutdownFailure) throw SimulatorSetError(SimulatorSetError::ShutdownAfterCreateFailed{shutdownFailure});
  co_return simulator;
}

Task<std::shared_ptr<Simulator>> createIn(std::shared_ptr<SimulatorSet> self, SimulatorCreationRequest request) {
  std::shared_ptr<vnp::cs::SimDeviceType> deviceType;
  std::shared_ptr<vnp::cs::SimRuntime> runtime;
  // The whole lookup sits in one try block: a failure to open the service context and a request
  // that matches nothing both surface as DeviceTypeOrRuntimeUnavailable with the original error
  // inside.
  try {
    auto context = SimulatorServiceContext::sharedServiceContext(ControlCoreGlobalConfiguration::defaultLogger(),
                                                                 self->configuration().essentialFrameworks());
    CoreSimulatorRuntimeIndex index(context->supportedDeviceTypes(), context->supportedRuntimes());
    SimulatorRuntimeIndex::Match match = index.index().resolve(request);
    // The match holds positions, not objects, so they must be applied to the lists of the same
    // index that resolved the request.
    deviceType = index.deviceTypes()[match.device];
    runtime = index.runtimes()[match.runtime];
  } catch (...) {
    throw SimulatorSetError(
        SimulatorSetError::DeviceTypeOrRuntimeUnavailable{request.description(), std::current_exception()});
  }
  self->logger()->debug()->log("Creating device with Type " + deviceType->description() + " Runtime " +
                               runtime->description());
  // Falls back from the type's name to its identifier: a type without a name but with identifier
  // "example.phone" gives a simulator called "example.phone". With neither, the name is empty.
  const std::string name = deviceType->name().value_or(deviceType->identifier().value_or(""));

  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet = self->deviceSet();
  // Creating is part of the body, so a device that exists is removed again however the rest
  // failed, also when this task was cancelled while the device was made.
  auto created = std::make_shared<std::shared_ptr<vnp::cs::SimDevice>>();
  Task<std::shared_ptr<Simulator>> creation =
      createAndShutDown(self, std::move(request), deviceType, runtime, name, created);
  // The slot is read when the clean-up runs, not when the lambda is made, as it is still empty at
  // that point. Without a failure null is passed and nothing is removed.
  auto removeOnFailure = [deviceSet, created, logger = self->logger()](std::exception_ptr failure) {
    return removeHalfCreatedDevice(deviceSet, failure ? *created : nullptr, logger);
  };
  co_return co_await withCleanUp(std::move(creation), removeOnFailure);
}

Task<std::shared_ptr<Simulator>> cloneInto(std::shared_ptr<SimulatorSet> self, std::shared_ptr<Simulator> simulator,
                                           std::shared_ptr<SimulatorSet> destination) {
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet = self->deviceSet();
  std::shared_ptr<vnp::cs::SimDevice> source = simulator->device();
  std::shared_ptr<vnp::cs::SimDeviceSet> toSet = destination->deviceSet();
  vnp::dispatch::Queue queue = self->asyncQueue();
  std::shared_ptr<vnp::cs::SimDevice> clone =
      co_await awaitDevice([deviceSet, source, toSet, queue](vnp::cs::DeviceCompletion completion) {
        // The source's set carries out the call and the clone keeps the source's name; `toSet`
        // says where the copy goes.
        deviceSet->cloneDeviceAsync(source, source->name(), toSet, queue, std::move(completion));
      });
  if (!clone) throw SimulatorSetError(SimulatorSetError::DeviceCloneFailed{});
  const std::string udid = clone->UDID().UUIDString();
  // The clone belongs to the destination, so it is looked up there and not in the source's set.
  std::shared_ptr<Simulator> cloned = destination->simulator(udid);
  if (!cloned) throw SimulatorSetError(SimulatorSetError::SimulatorNotInflated{udid});
  co_return cloned;
}

Task<void> deleteFrom(std::shared_ptr<Simulator> simulator) {
  // The log path and the UDID are copied before anything is deleted, since both are still needed
  // once the device is gone.
  const std::string logsDirectory = simulator->coreSimulatorLogsDirectory();
  const std::string udid = simulator->udid();
  const Logger& logger = simulator->logger();
  // The set comes from the device itself, so the deletion goes to the right place whichever
  // SimulatorSet was asked.
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet = simulator->device()->deviceSet();
  if (!deviceSet) throw SimulatorSetError(SimulatorSetError::SimulatorHasNoSet{udid});

  logger->log("Killing Simulator, in preparation for deletion " + simulator->description());
  // If the shutdown throws, nothing has been deleted yet and both the device and its logs remain.
  co_await simulator->power()->shutdown();
  logger->log("Deleting Simulator " + simulator->description());
  co_await deleteDevice(deviceSet, simulator->device(), std::nullopt);
  logger->log("Simulator " + udid + " Deleted");

  std::error_code error;
  // symlink_status does not follow links, so a link whose target is missing still counts as
  // present and is removed. If the status cannot be read, the directory is treated as absent and
  // the step is skipped.
  if (std::filesystem::exists(std::filesystem::symlink_status(logsDirectory, error))) {
    logger->log("Deleting Simulator Log Directory at " + logsDirectory);
    std::filesystem::remove_all(logsDirectory, error);
    // The device is already deleted by now, so leftover logs are reported in the log and do not
    // fail the deletion.
    if (error) {
      logger->error()->log("Failed to delete Simulator Log Directory " + logsDirectory + ": " + error.message());
    } else {
      logger->log("Deleted Simulator Log Directory at " + logsDirectory);
    }
  }
  logger->log("Confirming " + udid + " has been removed from set");
  // The end of the delete call is not taken as proof; the deletion counts as done once the device
  // is no longer listed.
  co_await waitForRemoval(deviceSet, udid);
  logger->log(udid + " has been removed from set");
}

Task<void> deleteSimulators(std::vector<std::shared_ptr<Simulator>> simulators) {
  // Each simulator is fully gone before the next begins. If the second of three fails, the first
  // stays deleted and the third is untouched.
  for (const auto& simulator : simulators) co_await deleteFrom(simulator);
}

}  // namespace

// shared_from_this() lets the coroutine own the set, so the caller may drop its reference while
// the creation runs.
Task<std::shared_ptr<Simulator>> SimulatorSet::createSimulator(SimulatorCreationRequest request) {
  return createIn(shared_from_this(), std::move(request));
}

Task<std::shared_ptr<Simulator>> SimulatorSet::cloneSimulator(std::shared_ptr<Simulator> simulator,
                                                              std::shared_ptr<SimulatorSet> destination) {
  return cloneInto(shared_from_this(), std::move(simulator), std::move(destination));
}

// Uses nothing of this set, so a simulator from another set is shut down just the same.
Task<void> SimulatorSet::shutdown(std::shared_ptr<Simulator> simulator) { return simulator->power()->shutdown(); }

Task<void> SimulatorSet::deleteSimulator(std::shared_ptr<Simulator> simulator) {
  return deleteFrom(std::move(simulator));
}

Task<void> SimulatorSet::deleteAll(std::vector<std::shared_ptr<Simulator>> simulators) {
  return deleteSimulators(std::move(simulators));
}

// The list is taken at the moment of the call: simulators added later are left alone, and
// unavailable devices are not in it.
Task<void> SimulatorSet::deleteAll() { return deleteSimulators(allSimulators()); }

}  // namespace vn
