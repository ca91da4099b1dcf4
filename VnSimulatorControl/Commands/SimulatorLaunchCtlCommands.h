// launchctl inside a simulator: runs the runtime's own launchctl through the runtime tools and
// reads its list output (lines of three words: pid or "-", last status, label).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Commands/ExitCodePolicy.h"
#include "VnSimulatorControl/Commands/LaunchCtlCommands.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"

namespace vn {

class Simulator;

class SimulatorLaunchCtlCommands final : public LaunchCtlCommands {
 public:
  class Command {
   public:
    static Command list() { return Command(Kind::list, ""); }
    static Command start(std::string name) { return Command(Kind::start, std::move(name)); }
    static Command stop(std::string name) { return Command(Kind::stop, std::move(name)); }
    std::vector<std::string> arguments() const;
    // 0 always; stop also accepts 3 (the service was not running).
    ExitCodePolicy exitCodePolicy() const;

   private:
    enum class Kind { list, start, stop };
    Command(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
  };

  explicit SimulatorLaunchCtlCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  Task<std::string> serviceName(std::int32_t processIdentifier) override;
  Task<std::string> serviceName(RunningProcessInfo process) override;
  Task<std::map<std::string, std::int32_t>> serviceNamesAndProcessIdentifiers(
      std::shared_ptr<vnp::fnd::RegularExpression> matching) override;
  Task<ServiceAndProcess> firstServiceNameAndProcessIdentifier(
      std::shared_ptr<vnp::fnd::RegularExpression> matching) override;
  Task<bool> processIsRunningOnSimulator(RunningProcessInfo process) override;
  Task<std::map<std::string, std::optional<std::int32_t>>> listServices() override;
  Task<std::string> stopService(std::string name) override;
  Task<std::string> startService(std::string name) override;

  // The runtime's bin/launchctl, confirmed to be a Mach-O file.
  static std::string launchCtlLaunchPath(const Simulator& simulator);
  // The bundle identifier after "UIKitApplication:", up to the first "[".
  static std::optional<std::string> extractApplicationBundleIdentifier(const std::string& serviceName);
  // Label → pid, -1 for "-"; lines that are no service lines are dropped, the last line of a
  // label wins.
  static std::map<std::string, std::int32_t> serviceMap(const std::string& listOutput);
  // The same with every pid below 1 absent.
  static std::map<std::string, std::optional<std::int32_t>> services(const std::string& listOutput);
  // The standard output as text (undecodable bytes replaced), or SimulatorLaunchCtlError
  // commandFailed for an exit code the command does not accept; an accepted non-zero code is logged.
  static std::string stdoutOrThrow(const InSimulatorToolOutput& output, const Command& command, Logger logger);
  // One list line: the label, with the pid (-1 for "-") stored in `processIdentifier`. Throws
  // SimulatorLaunchCtlError (malformedListLine, invalidProcessIdentifier).
  static std::string extractServiceName(const std::string& line, std::int32_t& processIdentifier);

 private:
  Task<std::string> run(Command command);
  static Task<std::string> runCommand(std::shared_ptr<Simulator> simulator, Command command);
  static Task<std::map<std::string, std::int32_t>> matchingServices(
      std::shared_ptr<Simulator> simulator, std::shared_ptr<vnp::fnd::RegularExpression> matching);
  static Task<ServiceAndProcess> firstMatching(std::shared_ptr<Simulator> simulator,
                                               std::shared_ptr<vnp::fnd::RegularExpression> matching);
  static Task<std::string> runWrapped(std::shared_ptr<Simulator> simulator, Command command, std::string name,
                                      bool stopping);

  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
