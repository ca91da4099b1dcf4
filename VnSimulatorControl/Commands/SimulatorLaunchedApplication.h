// An application process launched inside a simulator: its exit is watched through a handle on the
// process (it is nobody's child here), its output sinks are finished before it counts as
// terminated, and it is killed on request through that same handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Management/ApplicationCommands.h"
#include "VnControlCore/Processes/ProcessTerminator.h"
#include "VnControlCore/Subprocess/FileBackedOutput.h"
#include "vnbase/threading/Mutex.h"

namespace vnp::darwin {
class ProcessHandle;
}

namespace vn {

class Simulator;

class SimulatorLaunchedApplication final : public LaunchedApplication {
 public:
  static constexpr const char* kTerminationQueueLabel =
      "com.quorvel.vnsimulatorcontrol.application_termination_notifier";

  // Starts watching the process at once; a process already gone counts as exited. `outputs`
  // are finished in their order after the exit.
  static std::shared_ptr<SimulatorLaunchedApplication> make(const Simulator& simulator,
                                                            ApplicationLaunchConfiguration configuration,
                                                            std::vector<std::shared_ptr<FileBackedOutput>> outputs,
                                                            std::int32_t processIdentifier);
  // The same with the logger the simulator would give (its terminator logs through it).
  static std::shared_ptr<SimulatorLaunchedApplication> make(Logger logger, ApplicationLaunchConfiguration configuration,
                                                            std::vector<std::shared_ptr<FileBackedOutput>> outputs,
                                                            std::int32_t processIdentifier);
  ~SimulatorLaunchedApplication() override;

  std::string bundleID() const override { return configuration_.bundleID; }
  std::int32_t processIdentifier() const override { return processIdentifier_; }
  // Returns once the application has exited and its outputs are finished; fails with the
  // cancellation error when the calling task is cancelled or the application was terminated.
  Task<void> waitForTermination() override;
  // Kills the application (once, however many ask) and waits until it counts as terminated.
  // Throws the terminator's error, leaving the application as if no kill had been asked for.
  Task<void> terminate() override;
  // "Application Operation <configuration> | pid <pid> | Exited <true|false>"
  std::string description() const;

 private:
  struct TerminationState {
    vnbase::Mutex lock;
    bool explicitlyTerminated VN_GUARDED_BY(lock) = false;
    AsyncEvent<> exited;
    void markExited() { exited.happen(); }
  };
  class ExitWatch;

  SimulatorLaunchedApplication(ApplicationLaunchConfiguration configuration, std::int32_t processIdentifier,
                               ProcessTerminator terminator);
  static Task<void> awaitTermination(std::shared_ptr<TerminationState> state,
                                     std::vector<std::shared_ptr<FileBackedOutput>> outputs,
                                     std::shared_ptr<AsyncEvent<>> finished);
  static Task<void> waitForTermination(std::shared_ptr<TerminationState> state, std::shared_ptr<AsyncEvent<>> finished);
  static Task<void> terminate(std::shared_ptr<TerminationState> state, std::shared_ptr<AsyncEvent<>> finished,
                              ProcessTerminator terminator, std::shared_ptr<vnp::darwin::ProcessHandle> process);

  const ApplicationLaunchConfiguration configuration_;
  const std::int32_t processIdentifier_;
  const ProcessTerminator terminator_;
  const std::shared_ptr<TerminationState> state_ = std::make_shared<TerminationState>();
  const std::shared_ptr<AsyncEvent<>> terminationFinished_ = std::make_shared<AsyncEvent<>>();
  std::shared_ptr<ExitWatch> exitWatch_;
  std::optional<TaskHandle<void>> terminationTask_;
};

}  // namespace vn
