// SimulatorKit's legacy HID client ("SimulatorKit.SimDeviceLegacyHIDClient") and the signatures of
// its Indigo message builders, looked up by symbol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vnp/cs/SimDevice.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/objc/Object.h"

namespace vnp::sk {

class SimDeviceLegacyHIDClient : public objc::Object {
 public:
  ~SimDeviceLegacyHIDClient() override;

  // initWithDevice:error: — the client itself, or null and an error.
  virtual std::shared_ptr<objc::Object> initWithDevice(const std::shared_ptr<cs::SimDevice>& device,
                                                       fnd::ErrorRef* error) = 0;
  // sendWithMessage:freeWhenDone:completionQueue:completion: — the message's length comes from its
  // own header; the completion runs once on the queue with the delivery's error or null.
  virtual void sendWithMessage(void* message, bool freeWhenDone, dispatch::Queue completionQueue,
                               std::function<void(fnd::ErrorRef)> completion) = 0;
};

struct IndigoPoint {
  double x = 0;
  double y = 0;
};
struct IndigoSize {
  double width = 0;
  double height = 0;
};

// Each returns a malloc'ed message the caller frees, or null.
using IndigoHIDMessageForButton = void* (*)(std::int32_t source, std::int32_t direction, std::int32_t third);
using IndigoHIDMessageForKeyboardArbitrary = void* (*)(std::int32_t keyCode, std::int32_t direction);
using IndigoHIDMessageForHIDArbitrary = void* (*)(std::int32_t first, std::uint32_t usagePage, std::uint32_t usage,
                                                  std::int32_t direction);
using IndigoHIDMessageForMouseNSEvent = void* (*)(IndigoPoint* point, IndigoPoint* second, std::uint32_t third,
                                                  std::uint32_t eventType, IndigoSize size, std::uint32_t edge);
using IndigoHIDMessageForTrackpadMoveEvent = void* (*)(IndigoPoint point, std::uint32_t second);

}  // namespace vnp::sk
