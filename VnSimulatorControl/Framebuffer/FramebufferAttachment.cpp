/*
 * Ends a consumer's subscription once, whether by cancel() or by destruction. The first caller to
 * set the flag unregisters the callbacks and then finishes the stream.
 */
#include "VnSimulatorControl/Framebuffer/FramebufferAttachment.h"

#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

// continuation_ comes from the member events_, as the parameter is already moved from; events_
// must therefore stay declared before it.
FramebufferAttachment::FramebufferAttachment(IOSurfaceRef initialSurface,
                                             std::optional<SimulatorDisplayConfiguration> initialConfiguration,
                                             BufferedStream<FramebufferEvent> events, vnp::fnd::UUID token,
                                             std::shared_ptr<Framebuffer> framebuffer)
    : initialSurface_(std::move(initialSurface)),
      initialConfiguration_(std::move(initialConfiguration)),
      events_(std::move(events)),
      token_(token),
      framebuffer_(std::move(framebuffer)),
      continuation_(events_.continuation()) {}

FramebufferAttachment::~FramebufferAttachment() { cancel(); }

void FramebufferAttachment::cancel() {
  {
    // The lock covers the flag alone, so the surface is called without it. A concurrent second
    // caller may return before unregistering is done.
    vnbase::MutexLock guard(lock_);
    if (isCancelled_) return;
    isCancelled_ = true;
  }
  framebuffer_->surface()->unregisterCallbacks(token_);
  continuation_.finish();
}

}  // namespace vn
