// The launcher of processes inside a simulator: one call of the device's spawn, whose termination
// callback becomes the awaitable exit status. Every program this library runs in a simulator as
// a child goes through it; applications only borrow its launch options.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Subprocess/SubprocessLauncher.h"
#include "vnp/cf/Value.h"

namespace vn {

class Simulator;

class SimulatorSubprocessLauncher final : public SubprocessLauncher {
 public:
  explicit SimulatorSubprocessLauncher(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  const std::shared_ptr<Simulator>& simulator() const { return simulator_; }

  // A simulator's process gets no standard input.
  bool supportsStandardInput() const override { return false; }
  // Returns once the device reports the process started; fails with the device's error. Throws
  // SubprocessError::launchFailed, before any spawn, for a text holding a NUL byte.
  Task<LaunchedProcess> spawn(Subprocess subprocess, std::optional<int> standardInput,
                              std::optional<int> standardOutput, std::optional<int> standardError,
                              Logger logger) override;

  // Whether the process runs beside the device instead of in it: always for posixSpawn, never
  // for launchd, and by default unless the simulator is booted.
  static bool shouldLaunchStandalone(const Simulator& simulator, Subprocess::LaunchMode mode);
  // The spawn option dictionary the device is handed.
  static vnp::cf::Dict spawnOptions(const Subprocess& subprocess, std::optional<int> standardOutput,
                                    std::optional<int> standardError, bool standalone);
  // The options of an application launch.
  static vnp::cf::Dict launchOptions(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment, bool waitForDebugger);

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
