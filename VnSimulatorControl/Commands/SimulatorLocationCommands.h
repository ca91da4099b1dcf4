// The simulated location of a simulator.
#pragma once

#include <memory>

#include "VnControlCore/Management/TargetCommands.h"

namespace vn {

class Simulator;

class SimulatorLocationCommands final : public LocationCommands {
 public:
  explicit SimulatorLocationCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // The device takes latitude first; the values pass unchecked, and its refusal is its own error.
  Task<void> set(double longitude, double latitude) override;

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
