// The command target of a running tool: HID input through the sender, orientation through the
// simulator, appearance and reduce motion through its preferences.
#pragma once

#include <memory>

#include "frontend/CommandTarget.h"
#include "frontend/Sender.h"

namespace vn {
class Simulator;
}

namespace vn::frontend {

class SimulatorCommandTarget : public CommandTarget {
 public:
  SimulatorCommandTarget(std::shared_ptr<Simulator> simulator, std::shared_ptr<Sender> sender)
      : simulator_(std::move(simulator)), sender_(std::move(sender)) {}

  Task<void> touch(double x, double y, bool up) override;
  Task<void> typeKey(KeyUsage key) override;
  Task<void> key(std::uint32_t usage, bool down) override;
  Task<void> pressButton(bool side) override;
  Task<void> setOrientation(std::string name) override;
  Task<void> setAppearance(bool dark) override;
  Task<void> setReduceMotion(bool on) override;

 private:
  std::shared_ptr<Simulator> simulator_;
  std::shared_ptr<Sender> sender_;
};

}  // namespace vn::frontend
