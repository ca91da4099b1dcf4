// Runs one program inside a simulator to its end and hands back what it wrote and how it exited:
// a program anywhere on the host (the staged guest), or a tool of the simulator's runtime named
// by its path below the runtime's root.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class Simulator;

struct InSimulatorToolOutput {
  Bytes stdout;
  Bytes stderr;
  // 0 to 255; not judged here.
  std::int32_t exitCode = 0;
  bool operator==(const InSimulatorToolOutput&) const = default;
};

class SimulatorRuntimeToolCommands {
 public:
  // Seconds a cancelled run's program gets between SIGTERM and SIGKILL.
  static constexpr double kCancellationGrace = 1.0;

  explicit SimulatorRuntimeToolCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // Runs the program with exactly these arguments and environment, standalone unless the
  // simulator is booted. A death by signal throws InSimulatorToolError. Cancelling the awaiting
  // task ends the program (SIGTERM, then SIGKILL after kCancellationGrace) and throws the
  // cancellation error.
  Task<InSimulatorToolOutput> runHostExecutable(std::string hostExecutable, std::vector<std::string> arguments = {},
                                                std::map<std::string, std::string> environment = {}) const;
  // The same for a tool below the runtime's root, which must be a Mach-O file; fails before any
  // spawn with SimulatorLogError::runtimeRootUnavailable or the Mach-O reader's error.
  Task<InSimulatorToolOutput> run(std::string relativePath, std::vector<std::string> arguments,
                                  std::map<std::string, std::string> environment) const;

  // The runtime's root joined with the path, confirmed to be a Mach-O file. Throws as run does.
  static std::string runtimeExecutablePath(const Simulator& simulator, const std::string& relativePath);

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
