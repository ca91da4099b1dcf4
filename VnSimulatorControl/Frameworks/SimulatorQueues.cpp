/*
 * Each queue is created on the first call, under C++'s thread-safe static initialization, and
 * never deleted, so it stays usable while other statics are destroyed at exit.
 */
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"

namespace vn {

vnp::dispatch::Queue userInitiatedQueue() {
  static const auto* queue = new vnp::dispatch::Queue("com.quorvel.vnsimulatorcontrol.user-initiated");
  return *queue;
}

vnp::dispatch::Queue defaultQueue() {
  static const auto* queue = new vnp::dispatch::Queue("com.quorvel.vnsimulatorcontrol.default");
  return *queue;
}

vnp::dispatch::Queue deviceCallQueue() {
  static const auto* queue = new vnp::dispatch::DedicatedQueue("com.quorvel.vnsimulatorcontrol.device-calls");
  return *queue;
}

}  // namespace vn
