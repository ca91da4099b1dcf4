/*
 * Both image requests run as isolated tasks that attach to the framebuffer if no attachment is
 * held yet, then render from the generator. Attaching hands the generator the initial surface, if
 * there is one, and spawns a follower task on the same strand that passes on later surface
 * changes. Sharing that strand is what keeps the generator consistent, since it has no lock of its
 * own.
 */
#include "VnSimulatorControl/Framebuffer/SimulatorImage.h"

namespace vn {

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because the image requests call shared_from_this().
std::shared_ptr<SimulatorImage> SimulatorImage::make(std::shared_ptr<Framebuffer> framebuffer, Logger logger) {
  return std::shared_ptr<SimulatorImage>(new SimulatorImage(std::move(framebuffer), std::move(logger)));
}

SimulatorImage::SimulatorImage(std::shared_ptr<Framebuffer> framebuffer, Logger logger)
    : logger_(std::move(logger)), imageGenerator_("simulator_image", logger_), framebuffer_(std::move(framebuffer)) {}

// The follower holds its own reference to the attachment, so releasing the members alone would not
// end it. Both members are empty when no request ever attached.
SimulatorImage::~SimulatorImage() {
  if (attachment_) attachment_->cancel();
  if (eventTask_) eventTask_->cancel();
}

Task<vnp::cg::ImageRef> SimulatorImage::image() { return isolated(wholeImageOn(shared_from_this())); }

Task<std::optional<SurfaceImage>> SimulatorImage::image(ScreenshotConfiguration configuration,
                                                        std::optional<double> screenScale,
                                                        std::optional<SimulatorDisplay> display) {
  return isolated(imageOn(shared_from_this(), std::move(configuration), screenScale, std::move(display)));
}

// Static with an owning self: the coroutine frame keeps the object alive until the render is done,
// even if the caller drops its last reference.
Task<vnp::cg::ImageRef> SimulatorImage::wholeImageOn(std::shared_ptr<SimulatorImage> self) {
  self->attachIfNeeded();
  co_return self->imageGenerator_.image();
}

Task<std::optional<SurfaceImage>> SimulatorImage::imageOn(std::shared_ptr<SimulatorImage> self,
                                                          ScreenshotConfiguration configuration,
                                                          std::optional<double> screenScale,
                                                          std::optional<SimulatorDisplay> display) {
  self->attachIfNeeded();
  co_return self->imageGenerator_.image(configuration, screenScale, display);
}

void SimulatorImage::attachIfNeeded() {
  if (attachment_) return;
  const std::string generator = SurfaceImageGenerator::description();
  if (logger_) logger_->log("Image Generator " + generator + " not attached, attaching");
  std::shared_ptr<FramebufferAttachment> attachment = framebuffer_->attach();
  if (const IOSurfaceRef& surface = attachment->initialSurface()) {
    if (logger_) {
      logger_->log("Surface " + surface->description() + " immediately available, adding to Image Generator " +
                   generator);
    }
    imageGenerator_.updateSurface(surface);
  } else if (logger_) {
    logger_->log("Surface for ImageGenerator not immediately available");
  }
  attachment_ = attachment;
  // On this actor's strand, so each surface change lands between two of its operations.
  eventTask_ = spawn(strand(), followEvents(weak_from_this(), std::move(attachment)));
}

Task<void> SimulatorImage::followEvents(std::weak_ptr<SimulatorImage> weakSelf,
                                        std::shared_ptr<FramebufferAttachment> attachment) {
  while (true) {
    // No strong reference to the image is held across this wait; one would keep the destructor,
    // which cancels this task, from running.
    std::optional<FramebufferEvent> event = co_await attachment->events().next();
    if (!event) co_return;
    const auto* changed = std::get_if<FramebufferEvent::SurfaceChanged>(&event->value());
    if (!changed) continue;
    // A null surface is passed on too: the generator then drops the one it holds, and requests
    // yield no image until another arrives.
    if (auto self = weakSelf.lock()) self->imageGenerator_.updateSurface(changed->surface);
  }
}

}  // namespace vn
