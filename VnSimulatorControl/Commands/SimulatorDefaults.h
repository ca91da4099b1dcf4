// A simulator's preferences, read and written by the runtime's own defaults tool run inside it,
// and the location daemon's list of authorised applications, edited while that daemon is stopped.
// The edits of one simulator's property lists run one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Commands/ExitCodePolicy.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "vnp/cf/Value.h"

namespace vn {

class Simulator;

class SimulatorDefaults {
 public:
  static constexpr const char* kGlobalDomain = "Apple Global Domain";
  static constexpr const char* kDefaultType = "string";
  static constexpr const char* kLocationClients = "Library/Caches/locationd/clients.plist";
  static constexpr const char* kLocationService = "locationd";

  class Command {
   public:
    static Command read(std::string domain, std::string key) {
      return Command({"read", std::move(domain), std::move(key)}, true);
    }
    static Command write(std::string domain, std::string key, std::string type, std::string value) {
      return Command({"write", std::move(domain), std::move(key), "-" + type, std::move(value)}, false);
    }
    static Command import(std::optional<std::string> domainOrPath, std::string file);
    static Command remove(std::string domainOrPath, std::string key) {
      return Command({"delete", std::move(domainOrPath), std::move(key)}, true);
    }
    const std::vector<std::string>& arguments() const { return arguments_; }
    ExitCodePolicy exitCodePolicy() const { return acceptsAny_ ? ExitCodePolicy::any() : ExitCodePolicy::allowed({0}); }

   private:
    Command(std::vector<std::string> arguments, bool acceptsAny)
        : arguments_(std::move(arguments)), acceptsAny_(acceptsAny) {}
    std::vector<std::string> arguments_;
    bool acceptsAny_;
  };

  explicit SimulatorDefaults(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // Writes one key; type "string" and the global domain unless given.
  Task<void> setPreference(std::string name, std::string value, std::optional<std::string> type,
                           std::optional<std::string> domain);
  // The tool's output for the key, without surrounding newlines; a missing key reads as its
  // (usually empty) output and is only logged.
  Task<std::string> currentPreference(std::string name, std::optional<std::string> domain);
  // Authorises location use for the applications, keeping the other applications' entries.
  Task<void> approveLocationServices(std::vector<std::string> bundleIDs);
  // Removes the applications' entries.
  Task<void> revokeLocationServices(std::vector<std::string> bundleIDs);

  // The location client entry of one application.
  static vnp::cf::Dict locationClientEntry(const std::string& bundleID);
  // The runtime's usr/bin/defaults, confirmed to be a Mach-O file. Throws SimulatorDefaultsError.
  static std::string defaultsBinary(const Simulator& simulator);
  // Writes the dictionary as an XML property list, atomically, making missing folders. Throws
  // SimulatorDefaultsError (couldNotCreateDirectory, couldNotWritePlist).
  static void writeTemporaryPlist(const vnp::cf::Dict& values, const std::string& path);
  // The standard output without surrounding newlines, or commandFailed for an exit code the
  // command does not accept; an accepted non-zero code is logged.
  static std::string stdoutOrThrow(const InSimulatorToolOutput& output, const Command& command, Logger logger);

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
