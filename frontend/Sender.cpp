/*
 * Passes input events to the HID connection on the actor's strand. send() wraps sendOn(), which
 * picks the active display at the moment of sending and hands a failure to forGood() before
 * rethrowing it; drain() closes the connection, so it belongs after the last send.
 */
#include "frontend/Sender.h"

#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "frontend/FrontEndError.h"
#include "vnbase/trace/HopTrace.h"

namespace vn::frontend {

std::shared_ptr<Sender> Sender::make(std::shared_ptr<SimulatorHID> hid, Logger logger, Strand strand) {
  return std::shared_ptr<Sender>(new Sender(std::move(hid), std::move(logger), std::move(strand)));
}

// shared_from_this() needs a shared_ptr owner, which make() guarantees; the coroutine's self then
// keeps the sender alive while it is suspended.
Task<void> Sender::send(SimulatorHIDEvent event, SimulatorHIDDrain drain) {
  return isolated(sendOn(shared_from_this(), std::move(event), drain));
}

Task<void> Sender::sendOn(std::shared_ptr<Sender> self, SimulatorHIDEvent event, SimulatorHIDDrain drain) {
  vnbase::trace::traceHop(vnbase::trace::Hop::senderSend);
  // Held until after the second trace hop, so a failed send is traced to its end too.
  std::exception_ptr failure;
  try {
    co_await self->hid_->send(std::move(event), self->logger_, drain, DisplaySelection::active());
  } catch (...) {
    failure = std::current_exception();
  }
  vnbase::trace::traceHop(vnbase::trace::Hop::senderSent);
  if (failure) std::rethrow_exception(forGood(failure));
}

std::exception_ptr Sender::forGood(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SimulatorHIDError& error) {
    // Nothing sent on an invalidated connection ever arrives again.
    if (std::holds_alternative<SimulatorHIDError::DTUHIDConnectionInvalidated>(error.value())) {
      // The original failure travels inside the new one; every other failure is returned
      // unchanged.
      return std::make_exception_ptr(FrontEndError(FrontEndError::InputConnectionLost{failure}));
    }
  } catch (...) {
  }
  return failure;
}

Task<void> Sender::drain(double seconds) {
  auto hid = hid_;
  try {
    co_await withTimeout(
        seconds, [] { return std::make_exception_ptr(Error("the HID connection did not drain in time")); },
        hid->close());
  } catch (...) {
    // The process ends next: nothing is left to tell.
  }
}

}  // namespace vn::frontend
