// The display side of one simulator, as an interface: what an implementation supplies (report
// reads, pushes, the touchscreen list, the tracker and the identity cache) and the operations every
// implementation shares: settled reads, resolution of the interaction display, validation, the
// identity lookups and following the configurations. Every read goes through the one tracker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Management/TargetDetails.h"
#include "VnSimulatorControl/CoreDevice/SimulatorTouchscreenProtocol.h"
#include "VnSimulatorControl/Display/DisplayConfigurationTracker.h"
#include "VnSimulatorControl/Display/DisplayIdentityCache.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeTransport.h"

namespace vn {

// How long and how often reads are repeated while a transition lasts.
struct DisplayTransitionSettling {
  std::chrono::nanoseconds timeout;
  std::chrono::nanoseconds interval;

  // 5 seconds, reading every 100 milliseconds.
  static DisplayTransitionSettling standard() { return {std::chrono::seconds(5), std::chrono::milliseconds(100)}; }
};

class DisplayCommands : public std::enable_shared_from_this<DisplayCommands> {
 public:
  static constexpr std::chrono::milliseconds kDefaultPolling{250};

  virtual ~DisplayCommands();

  // One report read; failures of the protocol come back as failed reports.
  virtual Task<SimulatorDisplayReport> report() = 0;
  virtual Task<std::vector<SimulatorTouchscreen>> touchscreens() = 0;
  virtual DisplayIdentityCache& identities() = 0;
  virtual DisplayTransitionSettling transitionSettling() const { return DisplayTransitionSettling::standard(); }
  // What settling, resolution and polling wait by.
  virtual std::shared_ptr<const Clock> clock() const { return continuousClock(); }
  virtual DisplayConfigurationTracker& configurationTracker() = 0;
  // The pushed reports; fails at once when they cannot be opened.
  virtual BufferedStream<SimulatorDisplayReport> reportPushes() = 0;
  // Where the follow task logs; none for nowhere.
  virtual Logger logger() const = 0;

  // Reads until the report is not a transition or `within` has passed; the last read, numbered
  // but not yet shown to the tracker.
  Task<DisplayRead> settledRead(std::chrono::nanoseconds within);
  // A settled read's configuration; throws the error of a failed report.
  Task<SimulatorDisplayConfiguration> settledConfiguration(std::chrono::nanoseconds within);
  // The settled configuration's active display, when the selection accepts it.
  Task<SimulatorDisplay> activeDisplay(DisplaySelection selection, std::chrono::nanoseconds within);
  // The interaction display, waiting out transitions and undecided layouts for the settling's
  // time-out. A transition or fallback is returned for the caller to judge, except that an
  // ambiguous or unlit layout at the deadline fails.
  Task<SimulatorDisplayResolution> resolveDisplay();
  // The interaction display the pushed reports name, without a read: only while a follow task is
  // fed by pushes (so the tracker has every change the simulator sent), and only a target.
  std::optional<SimulatorDisplayResolution> followedDisplay();
  // Fails unless the display is still the resolved interaction display, with its configuration.
  Task<void> validate(SimulatorInteractionDisplay display);
  // The resolution of one read, without waiting.
  Task<SimulatorDisplayResolution> currentDisplay();
  // The configurations as they change, never failing; all subscribers share one follow task.
  BufferedStream<SimulatorDisplayConfiguration> followConfigurations(
      std::chrono::nanoseconds polling = kDefaultPolling);

  // The displays of a read settled within 5 seconds, as a target describes them; failures are
  // the detail's, only cancellation is thrown.
  Task<TargetDetail<std::vector<TargetDisplayDescription>>> describedDisplays();

  // The display's accessibility display ID: cached, else asked of the guest and validated.
  Task<std::uint32_t> accessibilityID(SimulatorDisplay display, std::shared_ptr<AXBridgeTransport> transport,
                                      AXBridgeDisplayCapabilities requiring, double receiveTimeout);
  // The display's digitizer target: cached, else read from the touchscreen list and validated.
  Task<std::uint32_t> digitizerTarget(SimulatorDisplay display);
};

}  // namespace vn
