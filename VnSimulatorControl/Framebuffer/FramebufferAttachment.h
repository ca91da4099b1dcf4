// One consumer's subscription to a framebuffer: the surface and configuration known when it
// attached, and a stream of what happened since. Cancelling (or dropping) it unregisters it.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnSimulatorControl/Framebuffer/FramebufferEvent.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/UUID.h"

namespace vn {

class Framebuffer;

class FramebufferAttachment {
 public:
  FramebufferAttachment(IOSurfaceRef initialSurface, std::optional<SimulatorDisplayConfiguration> initialConfiguration,
                        BufferedStream<FramebufferEvent> events, vnp::fnd::UUID token,
                        std::shared_ptr<Framebuffer> framebuffer);
  ~FramebufferAttachment();
  FramebufferAttachment(const FramebufferAttachment&) = delete;
  FramebufferAttachment& operator=(const FramebufferAttachment&) = delete;

  const IOSurfaceRef& initialSurface() const { return initialSurface_; }
  const std::optional<SimulatorDisplayConfiguration>& initialConfiguration() const { return initialConfiguration_; }
  // One consumer iterates it. A frameRendered that arrives while the newest undelivered event is
  // a frameRendered too is merged into it, so a consumer that falls behind holds a bounded
  // backlog; every other event is delivered, in order.
  BufferedStream<FramebufferEvent>& events() { return events_; }
  const vnp::fnd::UUID& token() const { return token_; }
  const std::shared_ptr<Framebuffer>& framebuffer() const { return framebuffer_; }

  // Unregisters and ends the stream after what is buffered. Any number of times, any thread.
  void cancel();

 private:
  const IOSurfaceRef initialSurface_;
  const std::optional<SimulatorDisplayConfiguration> initialConfiguration_;
  BufferedStream<FramebufferEvent> events_;
  const vnp::fnd::UUID token_;
  const std::shared_ptr<Framebuffer> framebuffer_;
  const BufferedStream<FramebufferEvent>::Continuation continuation_;
  vnbase::Mutex lock_;
  bool isCancelled_ VN_GUARDED_BY(lock_) = false;
};

}  // namespace vn
