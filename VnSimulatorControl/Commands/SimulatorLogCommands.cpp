/*
 * Runs the log tool of the simulator's runtime and wraps the running process as a log operation.
 * tail() completes the arguments, launches the tool through the simulator's launcher and returns
 * as soon as it has been started. The output goes straight to the caller's consumer; the end of
 * the tool and its exit status are seen only through waitUntilCompleted().
 */
#include "VnSimulatorControl/Commands/SimulatorLogCommands.h"

#include <csignal>
#include <set>

#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"

namespace vn {

namespace {

const std::set<std::string>& osLogSubcommands() {
  static const std::set<std::string> subcommands{"collect", "config", "erase", "show", "stream", "stats"};
  return subcommands;
}

// The tool must not outlive a wait that gave up on it, also when the wait was cancelled.
Task<void> terminateAfterFailedWait(RunningSubprocess process, std::exception_ptr failure) {
  // No failure means the wait ended with a status, so there is no process left to stop.
  if (!failure) co_return;
  co_await process.terminate(SIGTERM, 5.0);
}

Task<std::shared_ptr<LogOperation>> startTool(std::shared_ptr<Simulator> simulator, std::vector<std::string> arguments,
                                              std::shared_ptr<DataConsumer> consumer) {
  std::string executable = SimulatorLogCommands(simulator).logExecutablePath();
  // The executable path is copied here because the operation needs it again below, to name the
  // tool in its errors.
  Subprocess tool{executable, ProcessLogOperation::osLogArgumentsInsertStreamIfNeeded(std::move(arguments)),
                  Subprocess::Environment::exact({}), Subprocess::LaunchMode::defaultMode};
  RunningSubprocess running = co_await launch(std::move(tool), std::make_shared<SimulatorSubprocessLauncher>(simulator),
                                              Subprocess::Output<>::consumer(consumer), Subprocess::Output<>::closed(),
                                              Subprocess::Input::closed(), nullptr);
  co_return std::make_shared<ProcessLogOperation>(std::move(running), std::move(executable), std::move(consumer));
}

}  // namespace

std::vector<std::string> ProcessLogOperation::osLogArgumentsInsertStreamIfNeeded(std::vector<std::string> arguments) {
  // Only the first argument is looked at: ["show", "--last", "1m"] stays as it is, while
  // ["--style", "json"] becomes ["stream", "--style", "json"].
  if (!arguments.empty() && osLogSubcommands().contains(arguments.front())) return arguments;
  arguments.insert(arguments.begin(), "stream");
  return arguments;
}

Task<void> ProcessLogOperation::waitUntilCompleted() {
  const RunningSubprocess process = process_;
  // The clean-up holds its own copy of the process, so it does not depend on this operation's
  // member.
  auto terminate = [process](std::exception_ptr failure) { return terminateAfterFailedWait(process, failure); };
  const TerminationStatus status = co_await withCleanUp<TerminationStatus>(process.terminationStatus(), terminate);
  const ExitPolicy policy = ExitPolicy::mustExitZero();
  // A status other than exit code 0 is an error, also when the caller stopped the tool on purpose
  // and it died from the signal.
  if (!policy.accepts(status)) {
    throw SubprocessError(
        SubprocessError::UnacceptableTermination{status, policy, executable_, process.processIdentifier, std::nullopt});
  }
}

std::string SimulatorLogCommands::logExecutablePath() const {
  return SimulatorRuntimeToolCommands::runtimeExecutablePath(*simulator_, "usr/bin/log");
}

Task<std::shared_ptr<LogOperation>> SimulatorLogCommands::tail(std::vector<std::string> arguments,
                                                               std::shared_ptr<DataConsumer> consumer) {
  return startTool(simulator_, std::move(arguments), std::move(consumer));
}

std::shared_ptr<LogCommands> Simulator::log() { return std::make_shared<SimulatorLogCommands>(shared_from_this()); }

}  // namespace vn
