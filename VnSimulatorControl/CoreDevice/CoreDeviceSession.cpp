/*
 * Translates channel failures into CoreDevice errors and builds the acknowledgement for pushed
 * messages, for both reading and subscribing sessions.
 */
#include "VnSimulatorControl/CoreDevice/CoreDeviceSession.h"

namespace vn {

std::exception_ptr coreDeviceRequestFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SimulatorXPCError& failure) {
    if (std::holds_alternative<SimulatorXPCError::TimedOut>(failure.value())) {
      return std::make_exception_ptr(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}));
    }
    return std::make_exception_ptr(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"", error}));
  } catch (...) {
  }
  // Anything but a SimulatorXPCError falls through the empty handler and goes back as the same
  // exception pointer, its type intact.
  return error;
}

vnp::xpc::ObjectRef coreDevicePushAcknowledgement(const vnp::xpc::ObjectRef& message) {
  auto reply = vnp::xpc::Dictionary::createReply(message);
  if (reply) reply->set("CoreDevice.XPCMessageKey.cancellationRequested", vnp::xpc::Bool::create(false));
  return reply;
}

}  // namespace vn
