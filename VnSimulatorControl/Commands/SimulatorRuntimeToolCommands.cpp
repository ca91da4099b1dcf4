/*
 * Runs a program through the simulator's launcher, collects its output and error bytes, and
 * returns them with the exit code. Both public ways of running meet in runToEnd, which wraps
 * startAndWait in a clean-up that ends the program when the run fails. The two share a slot that
 * stays empty until the program has started, so the clean-up can tell whether there is anything to
 * end.
 */
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"

#include <signal.h>

#include <filesystem>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/InSimulatorToolError.h"
#include "VnSimulatorControl/Commands/SimulatorLogError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"
#include "vnp/cs/SimRuntime.h"

namespace vn {

namespace {

using StartedRun = std::shared_ptr<std::optional<RunningSubprocess>>;

// A run nobody waits for any more must not leave its program running unwatched.
Task<void> terminateAfterFailure(StartedRun started, std::exception_ptr failure) {
  // A run that ended with a result has no failure and needs nothing more.
  if (failure) co_await detail::terminateIfStarted(started, SimulatorRuntimeToolCommands::kCancellationGrace);
}

Task<InSimulatorToolOutput> startAndWait(std::shared_ptr<Simulator> simulator, std::string hostExecutable,
                                         std::vector<std::string> arguments,
                                         std::map<std::string, std::string> environment, StartedRun startedRun) {
  // The executable's path is copied, not moved, because the Signalled error below names it.
  Subprocess subprocess{hostExecutable, std::move(arguments), Subprocess::Environment::exact(std::move(environment)),
                        Subprocess::LaunchMode::defaultMode};
  auto started =
      co_await start(std::move(subprocess), std::make_shared<SimulatorSubprocessLauncher>(simulator),
                     Subprocess::Output<>::data(), Subprocess::Output<>::data(), Subprocess::Input::closed(), nullptr);
  // This must come before the next await: a cancellation there reaches the clean-up, which finds
  // the program through this slot.
  startedRun->emplace(started.running);
  const TerminationStatus status = co_await started.running.terminationStatus();
  Bytes output = started.captureOut();
  Bytes errors = started.captureErr();
  if (const auto* signalled = std::get_if<TerminationStatus::Signalled>(&status.value())) {
    throw InSimulatorToolError(
        InSimulatorToolError::Signalled{hostExecutable, signalled->signal, decodeUTF8Lossy(errors)});
  }
  // A non-zero code is returned, not thrown: a tool exiting with 1 gives exitCode 1 along with
  // what it wrote. std::get would throw for a status that is neither signalled nor exited.
  co_return InSimulatorToolOutput{std::move(output), std::move(errors),
                                  std::get<TerminationStatus::Exited>(status.value()).code};
}

// The start is inside the clean-up's reach: a run cancelled while its program was starting gets
// its program back and would otherwise throw at its next await, before any clean-up was set up.
Task<InSimulatorToolOutput> runToEnd(std::shared_ptr<Simulator> simulator, std::string hostExecutable,
                                     std::vector<std::string> arguments,
                                     std::map<std::string, std::string> environment) {
  // Shared ownership lets both the run and the clean-up hold the slot, whichever finishes last.
  auto started = std::make_shared<std::optional<RunningSubprocess>>();
  co_return co_await withCleanUp(
      startAndWait(std::move(simulator), std::move(hostExecutable), std::move(arguments), std::move(environment),
                   started),
      [started](std::exception_ptr failure) { return terminateAfterFailure(started, failure); });
}

}  // namespace

Task<InSimulatorToolOutput> SimulatorRuntimeToolCommands::runHostExecutable(
    std::string hostExecutable, std::vector<std::string> arguments,
    std::map<std::string, std::string> environment) const {
  // The path goes on as given, without the Mach-O check that run makes.
  return runToEnd(simulator_, std::move(hostExecutable), std::move(arguments), std::move(environment));
}

std::string SimulatorRuntimeToolCommands::runtimeExecutablePath(const Simulator& simulator,
                                                                const std::string& relativePath) {
  auto runtime = simulator.device()->runtime();
  // A device without a runtime and a runtime without a root end in the same error.
  auto root = runtime ? runtime->root() : std::nullopt;
  if (!root) throw SimulatorLogError(SimulatorLogError::RuntimeRootUnavailable{});
  // The path must not start with a slash, as joining an absolute path drops the root: root /R with
  // bin/tool gives /R/bin/tool, but with /bin/tool it gives /bin/tool on the host. Making the
  // descriptor is what confirms the file is Mach-O.
  return BinaryDescriptor((std::filesystem::path(*root) / relativePath).string()).path();
}

Task<InSimulatorToolOutput> SimulatorRuntimeToolCommands::run(std::string relativePath,
                                                              std::vector<std::string> arguments,
                                                              std::map<std::string, std::string> environment) const {
  // This is a coroutine that reads simulator_ through this object, so the object must still exist
  // when the body runs. runHostExecutable instead hands its task a copy of the pointer.
  const std::string path = runtimeExecutablePath(*simulator_, relativePath);
  co_return co_await runToEnd(simulator_, path, std::move(arguments), std::move(environment));
}

SimulatorRuntimeToolCommands Simulator::runtimeTools() { return SimulatorRuntimeToolCommands(shared_from_this()); }

}  // namespace vn
