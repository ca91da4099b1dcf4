// The one owner of the tool's HID connection: sends go through it one at a time, each bound to
// the active display. It runs on the strand it is given; on its caller's, a send adds no hop
// between threads of its own.
#pragma once

#include <exception>
#include <memory>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/HID/SimulatorHID.h"

namespace vn::frontend {

class Sender : public Actor, public std::enable_shared_from_this<Sender> {
 public:
  static std::shared_ptr<Sender> make(std::shared_ptr<SimulatorHID> hid, Logger logger, Strand strand);

  // A connection invalidated for good fails with FrontEndError::InputConnectionLost.
  Task<void> send(SimulatorHIDEvent event, SimulatorHIDDrain drain);
  // Delivers what was sent and not yet drained, waiting at most `seconds`. Never fails.
  Task<void> drain(double seconds);

 private:
  Sender(std::shared_ptr<SimulatorHID> hid, Logger logger, Strand strand)
      : Actor(std::move(strand)), hid_(std::move(hid)), logger_(std::move(logger)) {}
  static Task<void> sendOn(std::shared_ptr<Sender> self, SimulatorHIDEvent event, SimulatorHIDDrain drain);
  // The failure as the tool sees it: one that no later send can get past becomes a FrontEndError.
  static std::exception_ptr forGood(std::exception_ptr failure);

  std::shared_ptr<SimulatorHID> hid_;
  Logger logger_;
};

}  // namespace vn::frontend
