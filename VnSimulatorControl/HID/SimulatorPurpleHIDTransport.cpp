/*
 * Delivers Purple messages by running a blocking Mach send on a dedicated queue while the caller
 * awaits it. Each public call builds its message at once, with the port still 0, and hands it to
 * one shared send path. On the queue that path locks the simulator, looks up the port, writes it
 * into the message and sends. A vanished simulator, a missing port, a timeout and any other send
 * failure each end in an error of their own.
 */
#include "VnSimulatorControl/HID/SimulatorPurpleHIDTransport.h"

#include <cstring>

#include "VnControlCore/Async/Perform.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "vnp/mach/Message.h"

namespace vn {

SimulatorPurpleHIDTransport::SimulatorPurpleHIDTransport(SimulatorPurpleHID purple,
                                                         const std::shared_ptr<Simulator>& simulator)
    : purple_(purple), sendQueue_("com.quorvel.VnSimulatorControl.purple-hid"), simulator_(simulator) {}

Task<void> SimulatorPurpleHIDTransport::sendOrientation(SimulatorHIDDeviceOrientation orientation) {
  return send(shared_from_this(), purple_.orientationMessage(orientation), kSendTimeoutMs);
}

Task<void> SimulatorPurpleHIDTransport::sendLockDevice() {
  return send(shared_from_this(), purple_.lockDeviceMessage(), kSendTimeoutMs);
}

Task<void> SimulatorPurpleHIDTransport::send(std::shared_ptr<SimulatorPurpleHIDTransport> self,
                                             SimulatorPurpleHID::Message message, std::uint32_t timeoutMs) {
  // The job captures the simulator weakly, so a send waiting in the queue does not prolong its
  // life; the queue itself is kept by self in the coroutine frame.
  co_await perform(Strand(self->sendQueue_),
                   [weak = self->simulator_, message, timeoutMs] { sendBlocking(weak, message, timeoutMs); });
}

void SimulatorPurpleHIDTransport::sendBlocking(const std::weak_ptr<Simulator>& weak,
                                               SimulatorPurpleHID::Message message, std::uint32_t timeoutMs) {
  auto simulator = weak.lock();
  if (!simulator) throw WeakTargetError::simulator();
  vnp::fnd::ErrorRef error;
  const vnp::mach::port_t port = simulator->device()->lookup("PurpleWorkspacePort", &error);
  if (port == vnp::mach::kPortNull) {
    // The lookup's own error is attached as the cause when there is one, otherwise the cause is
    // null.
    throw SimulatorHIDError(
        SimulatorHIDError::PurpleWorkspacePortUnavailable{error ? std::make_exception_ptr(*error) : nullptr});
  }
  // The port goes in before the copy below, since the block is what gets sent.
  message = SimulatorPurpleHID::addressedTo(std::move(message), port);
  // The header and the bytes after it travel as one block, msgh_size of them, from a buffer
  // aligned for the header.
  alignas(vnp::mach::MessageHeader) std::array<std::uint8_t, SimulatorPurpleHID::kMessageBytes> block;
  // Copies all 112 bytes, so the message must be at least that long; the builders pad theirs to
  // exactly this size.
  std::memcpy(block.data(), message.data(), block.size());
  const auto* header = reinterpret_cast<const vnp::mach::MessageHeader*>(block.data());
  // The size comes from the header, which the builders set to 108, so the last 4 bytes of the
  // block are not sent.
  const vnp::mach::kern_return_t result = vnp::mach::sendMessage(header, header->msgh_size, timeoutMs);
  if (result == vnp::mach::kKernSuccess) return;
  if (result == vnp::mach::kSendTimedOut) {
    throw SimulatorHIDError(SimulatorHIDError::MachSendTimedOut{port, timeoutMs, vnp::mach::errorString(result)});
  }
  throw SimulatorHIDError(SimulatorHIDError::MachSendFailed{port, vnp::mach::errorString(result), result});
}

std::shared_ptr<SimulatorPurpleHIDTransport> purpleHID(const std::shared_ptr<Simulator>& simulator) {
  return simulator->commandCache().resolve<std::shared_ptr<SimulatorPurpleHIDTransport>>(
      [&] { return std::make_shared<SimulatorPurpleHIDTransport>(SimulatorPurpleHID(), simulator); });
}

}  // namespace vn
