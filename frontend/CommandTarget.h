// What the command loop drives: HID input through the sender, and the orientation and preference
// commands of the simulator. Each operation returns when the command is done and throws when it
// failed.
#pragma once

#include <cstdint>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "frontend/KeyUsage.h"

namespace vn::frontend {

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;

  // A touch on the active display, down or up, at a point in the display's points.
  virtual Task<void> touch(double x, double y, bool up) = 0;
  // One character: Shift down when needed, key down, key up, Shift up, sent as one composite.
  virtual Task<void> typeKey(KeyUsage key) = 0;
  virtual Task<void> key(std::uint32_t usage, bool down) = 0;
  // A short press of the side button, else of the home button.
  virtual Task<void> pressButton(bool side) = 0;
  // The text of "o"; a name without an orientation fails.
  virtual Task<void> setOrientation(std::string name) = 0;
  virtual Task<void> setAppearance(bool dark) = 0;
  virtual Task<void> setReduceMotion(bool on) = 0;
};

}  // namespace vn::frontend
