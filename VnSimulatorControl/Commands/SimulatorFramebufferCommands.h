// The simulator's framebuffer commands: a framebuffer over the surface of the display a selection
// names. By default the active display, followed as the simulator switches displays, falling back
// to the main screen (with the reason logged) when the active display cannot be identified or
// captured.
#pragma once

#include <memory>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"

namespace vn {

class DisplayCommands;
class Simulator;

// The screens of one simulator, through its IO ports.
class SimulatorFramebufferScreens final : public FramebufferScreens {
 public:
  explicit SimulatorFramebufferScreens(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  std::shared_ptr<FramebufferSurface> mainScreen() override;
  Task<std::shared_ptr<FramebufferSurface>> screen(std::string uniqueID) override;

 private:
  std::shared_ptr<Simulator> simulator_;
};

class SimulatorFramebufferCommands {
 public:
  explicit SimulatorFramebufferCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  static const DisplaySelection& defaultDisplay();

  Task<std::shared_ptr<Framebuffer>> connect(DisplaySelection display = defaultDisplay()) const;

  // The framebuffer of the selection. Only `active` falls back; every other failure reaches the
  // caller unchanged.
  static Task<std::shared_ptr<Framebuffer>> framebuffer(DisplaySelection display,
                                                        std::shared_ptr<DisplayCommands> displays,
                                                        std::shared_ptr<FramebufferScreens> screens, Logger logger);

 private:
  static Task<std::shared_ptr<FramebufferSurface>> activeScreen(std::shared_ptr<DisplayCommands> displays,
                                                                std::shared_ptr<FramebufferScreens> screens,
                                                                Logger logger);

  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
