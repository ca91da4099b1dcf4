// Launches a simulator's application waiting for a debugger and starts the selected Xcode's
// debugserver on the host, attached to it and listening on 127.0.0.1 only: the port has no
// authentication, so it is never offered beyond this machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VnControlCore/Management/ApplicationCommands.h"
#include "VnControlCore/Management/DebugServerCommands.h"
#include "VnControlCore/Subprocess/Subprocess.h"

namespace vn {

class Simulator;

class SimulatorDebugServerCommands final : public DebugServerCommands {
 public:
  static constexpr const char* kLoopbackHost = "127.0.0.1";

  // The debugserver of the selected Xcode; the simulator's application commands launch.
  explicit SimulatorDebugServerCommands(std::shared_ptr<Simulator> simulator);
  // Another debugserver, and another launcher when one is given.
  SimulatorDebugServerCommands(std::shared_ptr<Simulator> simulator, std::string debugServerPath,
                               std::shared_ptr<ApplicationLaunching> applicationLauncher);

  // Refuses port 0 before launching anything. When the debugserver cannot start, the application
  // launched for it is terminated (a stopped copy would block the next launch) and the start's
  // error passed on. A debugserver that starts but cannot attach or listen shows only in the
  // simulator's log.
  Task<std::shared_ptr<DebugServer>> launch(BundleDescriptor forHostApplication, std::uint16_t port) override;

  const std::string& debugServerPath() const { return debugServerPath_; }
  // "<host>:<port> --attach <pid>" with the developer directory, home and path of this process.
  static Subprocess debugServerSubprocess(const std::string& path, std::uint16_t port, std::int32_t processIdentifier);
  // "process connect connect://<host>:<port>"
  static std::string bootstrapCommand(std::uint16_t port);

 private:
  std::shared_ptr<Simulator> simulator_;
  std::string debugServerPath_;
  std::shared_ptr<ApplicationLaunching> applicationLauncher_;
};

}  // namespace vn
