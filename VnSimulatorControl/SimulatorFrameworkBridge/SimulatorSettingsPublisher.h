// Turns a stream of the guest's settings answers into settings events: snapshots that differ
// from the one before, then at most one final event (the settings are unavailable, or the source
// ended). No failure escapes: each becomes the final unavailable event.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/SimulatorSettingsEvent.h"

namespace vn {

class SimulatorSettingsPublisher {
 public:
  // Called once per events() pipeline, from that pipeline's task.
  using Source = std::function<Task<BufferedStream<BridgeAXAnswer>>()>;

  explicit SimulatorSettingsPublisher(Source source) : source_(std::move(source)) {}

  // A new pipeline with its own call of the source, started at once. It keeps only the newest
  // undelivered snapshot, and the final event behind it: the end never hides the last state.
  // Dropping the stream, or cancelling its consumer, cancels the pipeline, which then sends
  // nothing more.
  BufferedStream<SimulatorSettingsEvent> events() const;

  // The event an answer stands for; absent for a snapshot of a setting not watched here. An
  // answer of another kind, or a snapshot missing what it must hold, fails with AXBridgeError.
  static std::optional<SimulatorSettingsEvent> event(const BridgeAXAnswer& answer);
  static SimulatorSettingsAvailability availability(const std::exception_ptr& error);
  // By the guest's error kind text (absent when it gave none).
  static SimulatorSettingsAvailability availability(const std::optional<std::string>& errorKind, std::string message);

 private:
  Source source_;
};

}  // namespace vn
