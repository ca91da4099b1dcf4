/*
 * Adapts a platform display object to FramebufferSurface. Registration prefers the SimScreen
 * interface and falls back to the older surface-change and damage-rectangle callbacks. Calls into
 * the object's interfaces run inside failureOf(), which turns a raised exception into a value that
 * the caller ignores, logs or wraps in a FramebufferError. No record is kept of which style was
 * used, so unregistering tries them all under the one token.
 */
#include "VnSimulatorControl/Framebuffer/SimDisplayRenderableSurface.h"

#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnSimulatorControl/Framebuffer/FramebufferError.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

namespace cs = vnp::cs;
using vnp::objc::as;

// An object of another kind becomes null, which callbacks pass on as having no surface.
IOSurfaceRef asIOSurface(const cs::ObjectRef& object) { return as<vnp::iosurface::Surface>(object); }

// The exception the body raised, whatever it was, or null.
template <class Body>
std::exception_ptr failureOf(Body&& body) {
  try {
    VnObjCExceptionGuard::guarded(std::forward<Body>(body));
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

// The display is kept as a plain object; each method casts it to the interface it needs and copes
// with a missing one.
SimDisplayRenderableSurface::SimDisplayRenderableSurface(std::shared_ptr<vnp::objc::Object> surface, Logger logger)
    : surface_(std::move(surface)), logger_(std::move(logger)), callbackQueue_(kCallbackQueueLabel) {}

IOSurfaceRef SimDisplayRenderableSurface::immediatelyAvailableSurface() {
  auto renderable = as<cs::SimDisplayIOSurfaceRenderable>(surface_);
  if (!renderable) return nullptr;
  // Stays null if a getter raises, so the second getter is tried both after a failure and after an
  // empty answer.
  IOSurfaceRef found;
  (void)failureOf([&] { found = asIOSurface(renderable->framebufferSurface()); });
  if (!found) (void)failureOf([&] { found = asIOSurface(renderable->ioSurface()); });
  return found;
}

void SimDisplayRenderableSurface::registerCallbacks(const vnp::fnd::UUID& token, IOSurfaceChanged ioSurfaceChanged,
                                                    FrameRendered frameRendered, ConfigurationChanged) {
  // False covers both a display that is no SimScreen and one whose registration failed; either way
  // the old style gets its turn, and only its failure reaches the caller.
  if (registerScreenCallbacks(token, ioSurfaceChanged, frameRendered)) return;
  registerLegacyCallbacks(token, ioSurfaceChanged, frameRendered);
  logger_->info()->log("Framebuffer: registered old-style framebuffer callbacks");
}

bool SimDisplayRenderableSurface::registerScreenCallbacks(const vnp::fnd::UUID& token,
                                                          const IOSurfaceChanged& ioSurfaceChanged,
                                                          const FrameRendered& frameRendered) {
  auto screen = as<cs::SimScreen>(surface_);
  if (!screen) return false;
  auto failure = failureOf([&] {
    // The callbacks are captured by copy, since the display holds them long after this call
    // returns.
    screen->registerScreenCallbacksWithUUID(
        token, callbackQueue_, [frameRendered] { frameRendered(); },
        [ioSurfaceChanged](cs::ObjectRef surface, cs::ObjectRef) { ioSurfaceChanged(asIOSurface(surface)); },
        [](cs::ObjectRef) {});
  });
  // After a failure the token is unregistered before returning, because the old-style callbacks
  // reuse it and a half-made registration could report the same events twice.
  if (!failure) {
    logger_->info()->log("Framebuffer: registered new-style SimScreen frame callbacks");
    return true;
  }
  (void)failureOf([&] { screen->unregisterScreenCallbacksWithUUID(token); });
  logger_->log("Framebuffer: new-style SimScreen registration failed (" + errorText(failure) +
               "); using old-style callbacks");
  return false;
}

void SimDisplayRenderableSurface::registerLegacyCallbacks(const vnp::fnd::UUID& token,
                                                          const IOSurfaceChanged& ioSurfaceChanged,
                                                          const FrameRendered& frameRendered) {
  auto renderable = as<cs::SimDisplayIOSurfaceRenderable>(surface_);
  auto damage = as<cs::SimDisplayRenderable>(surface_);
  // Thrown inside a failureOf() body, so a missing interface is handled just like a registration
  // that raised.
  auto notConforming = [] {
    throw vnp::objc::Exception("NSInvalidArgumentException", "the descriptor is not a renderable display");
  };
  auto surfaceChange = [ioSurfaceChanged](cs::ObjectRef surface) { ioSurfaceChanged(asIOSurface(surface)); };

  // The plural and singular variants are both tried, even when the first succeeds. If both take
  // hold, one change may be reported twice; the filter in Framebuffer::attach() drops the repeat
  // from the stream.
  auto plural = failureOf([&] {
    if (!renderable) notConforming();
    renderable->registerCallbackWithUUID_ioSurfacesChangeCallback(token, surfaceChange);
  });
  auto singular = failureOf([&] {
    if (!renderable) notConforming();
    renderable->registerCallbackWithUUID_ioSurfaceChangeCallback(token, surfaceChange);
  });
  // One working variant is enough. If neither works, the plural one's error is reported.
  if (plural && singular) throw FramebufferError(FramebufferError::SurfaceCallbackRegistrationFailed{plural});
  // Frames have no second variant to fall back on, so this failure is final. The rectangles are
  // ignored: each damage callback counts as one rendered frame.
  auto damaged = failureOf([&] {
    if (!damage) notConforming();
    damage->registerCallbackWithUUID_damageRectanglesCallback(token, [frameRendered](const auto&) { frameRendered(); });
  });
  if (damaged) {
    // Removes the surface-change callbacks registered above, so the throw doesn't leave them
    // active.
    unregisterCallbacks(token);
    throw FramebufferError(FramebufferError::SurfaceCallbackRegistrationFailed{damaged});
  }
}

// Each removal has its own failureOf(), so one that raises, perhaps because the token was never
// registered there, doesn't stop the rest.
void SimDisplayRenderableSurface::unregisterCallbacks(const vnp::fnd::UUID& token) {
  if (auto screen = as<cs::SimScreen>(surface_)) {
    (void)failureOf([&] { screen->unregisterScreenCallbacksWithUUID(token); });
  }
  if (auto renderable = as<cs::SimDisplayIOSurfaceRenderable>(surface_)) {
    (void)failureOf([&] { renderable->unregisterIOSurfacesChangeCallbackWithUUID(token); });
    (void)failureOf([&] { renderable->unregisterIOSurfaceChangeCallbackWithUUID(token); });
  }
  if (auto damage = as<cs::SimDisplayRenderable>(surface_)) {
    (void)failureOf([&] { damage->unregisterDamageRectanglesCallbackWithUUID(token); });
  }
}

}  // namespace vn
