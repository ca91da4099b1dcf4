// The simulator's screenshot commands: one display captured, planned, cropped, scaled and
// encoded. A display named by the selection is captured exactly or not at all; `main` goes
// through one long-lived image source of the main screen; `active` captures the active display
// and falls back to the main screen, with the reason logged, when none is identified or capturing
// it fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "VnControlCore/Commands/ScreenshotCommands.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Management/TargetScreenInfo.h"
#include "VnSimulatorControl/Display/DisplayCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplay.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorControl/HID/SimulatorSharedConnection.h"

namespace vn {

class Simulator;
class SimulatorImage;

class SimulatorScreenshotCommands final : public ScreenshotCommands,
                                          public std::enable_shared_from_this<SimulatorScreenshotCommands> {
 public:
  // What one call needs of the simulator, loaded once at its start.
  struct Environment {
    Logger logger;
    std::optional<TargetScreenInfo> screenInfo;
    std::shared_ptr<DisplayCommands> displays;
    // Where a display's surface is found by its unique identifier.
    std::shared_ptr<FramebufferScreens> screens;
    // A framebuffer over the main display's surface.
    std::function<Task<std::shared_ptr<Framebuffer>>()> connectMainScreen;
  };
  // None when the simulator is gone.
  using LoadEnvironment = std::function<std::optional<Environment>()>;

  // Holds the simulator weakly.
  static std::shared_ptr<SimulatorScreenshotCommands> make(const std::shared_ptr<Simulator>& simulator);
  static std::shared_ptr<SimulatorScreenshotCommands> make(LoadEnvironment loadEnvironment);

  using ScreenshotCommands::take;
  Task<ScreenshotResult> take(ScreenshotConfiguration configuration) override;
  // The active display (or the main screen) as PNG or TIFF, the crop in points, at native size.
  Task<std::vector<std::uint8_t>> takeForRepl(std::optional<CGRect> cropRect, bool asPNG);

 private:
  explicit SimulatorScreenshotCommands(LoadEnvironment loadEnvironment);

  static Task<ScreenshotResult> takeOf(std::shared_ptr<SimulatorScreenshotCommands> self,
                                       ScreenshotConfiguration configuration);
  static Task<ScreenshotResult> takeSelectedDisplay(Environment environment, ScreenshotConfiguration configuration);
  static Task<ScreenshotResult> takeActiveDisplay(std::shared_ptr<SimulatorScreenshotCommands> self,
                                                  Environment environment, ScreenshotConfiguration configuration);
  static Task<ScreenshotResult> takeMainScreen(std::shared_ptr<SimulatorScreenshotCommands> self,
                                               Environment environment, ScreenshotConfiguration configuration);
  // Captures the display and then asks `stillCurrent` whether it is still the one to capture.
  static Task<ScreenshotResult> captureDisplay(Environment environment, ScreenshotConfiguration configuration,
                                               SimulatorDisplay display, std::function<Task<bool>()> stillCurrent);
  static Task<std::shared_ptr<SimulatorImage>> connectToImage(LoadEnvironment loadEnvironment);

  const LoadEnvironment loadEnvironment_;
  // The main screen's image source: built once, by one attempt even under concurrent first use.
  const std::shared_ptr<SimulatorSharedConnection<std::shared_ptr<SimulatorImage>>> image_;
};

}  // namespace vn
