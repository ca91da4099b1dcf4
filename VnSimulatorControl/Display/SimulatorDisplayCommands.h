// The display side of one simulator: its CoreDevice report reads, pushes and touchscreen list, its
// identity cache and configuration tracker. One per simulator, built by Simulator::displays(),
// holding the simulator weakly.
#pragma once

#include <chrono>
#include <memory>

#include "VnSimulatorControl/Display/DisplayCommands.h"

namespace vn {

class Simulator;

class SimulatorDisplayCommands final : public DisplayCommands {
 public:
  static std::shared_ptr<SimulatorDisplayCommands> create(const std::shared_ptr<Simulator>& simulator);

  // With the simulator gone these three fail with WeakTargetError.
  Task<SimulatorDisplayReport> report() override;
  Task<std::vector<SimulatorTouchscreen>> touchscreens() override;
  BufferedStream<SimulatorDisplayReport> reportPushes() override;

  DisplayIdentityCache& identities() override { return identities_; }
  DisplayConfigurationTracker& configurationTracker() override { return tracker_; }
  // The simulator's logger while it exists.
  Logger logger() const override;

  // The configuration of a settled read; throws the error of a failed report.
  Task<SimulatorDisplayConfiguration> configuration(std::chrono::nanoseconds settledWithin);
  Task<SimulatorDisplay> activeDisplay(DisplaySelection selection, std::chrono::nanoseconds settledWithin) {
    return DisplayCommands::activeDisplay(std::move(selection), settledWithin);
  }
  // The configurations, polled every 250 ms when pushes are unavailable.
  BufferedStream<SimulatorDisplayConfiguration> configurations() { return followConfigurations(kDefaultPolling); }

 private:
  explicit SimulatorDisplayCommands(std::weak_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}
  std::shared_ptr<Simulator> strongSimulator() const;

  const std::weak_ptr<Simulator> simulator_;
  DisplayIdentityCache identities_;
  DisplayConfigurationTracker tracker_;
};

}  // namespace vn
