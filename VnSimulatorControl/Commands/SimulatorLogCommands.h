// The simulator runtime's own log tool, run inside the simulator with the caller's arguments, its
// standard output streamed into the caller's sink.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Management/TargetCommands.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"

namespace vn {

class Simulator;

// A running log tool.
class ProcessLogOperation final : public LogOperation {
 public:
  ProcessLogOperation(RunningSubprocess process, std::string executable, std::shared_ptr<DataConsumer> consumer)
      : process_(std::move(process)), executable_(std::move(executable)), consumer_(std::move(consumer)) {}

  RunningSubprocess process() const override { return process_; }
  std::shared_ptr<DataConsumer> consumer() const override { return consumer_; }
  // Fails with SubprocessError::unacceptableTermination unless the tool exits with 0. When the
  // wait itself fails (its task is cancelled) the tool is terminated first: SIGTERM, SIGKILL
  // after 5 seconds.
  Task<void> waitUntilCompleted() override;

  // "stream" in front unless the first argument is a subcommand of the tool (letter case counts);
  // no arguments give ["stream"].
  static std::vector<std::string> osLogArgumentsInsertStreamIfNeeded(std::vector<std::string> arguments);

 private:
  RunningSubprocess process_;
  std::string executable_;
  std::shared_ptr<DataConsumer> consumer_;
};

class SimulatorLogCommands final : public LogCommands {
 public:
  explicit SimulatorLogCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // Starts the tool with an empty environment, standard error and input closed.
  Task<std::shared_ptr<LogOperation>> tail(std::vector<std::string> arguments,
                                           std::shared_ptr<DataConsumer> consumer) override;
  // The runtime's usr/bin/log, which must be an executable image; fails with
  // SimulatorLogError::runtimeRootUnavailable without a runtime root.
  std::string logExecutablePath() const;

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
