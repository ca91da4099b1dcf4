#include "VnSimulatorControl/Framebuffer/FramebufferError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string caseText(const FramebufferError::Case& value) {
  return std::visit(Overloaded{
                        [](const FramebufferError::MainScreenSurfaceNotFound& c) { return c.description; },
                        [](const FramebufferError::SurfaceCallbackRegistrationFailed& c) {
                          const std::string sentence = "Failed to register framebuffer surface callbacks";
                          return c.underlying ? withUnderlyingError(sentence, c.underlying) : sentence;
                        },
                    },
                    value);
}

}  // namespace

FramebufferError::FramebufferError(Case value) : Error(caseText(value)), value_(std::move(value)) {}

FramebufferError::~FramebufferError() = default;

FramebufferError FramebufferError::mainScreenSurfaceNotFound(std::string description) {
  return FramebufferError(MainScreenSurfaceNotFound{std::move(description)});
}

FramebufferError FramebufferError::surfaceCallbackRegistrationFailed(std::exception_ptr underlying) {
  return FramebufferError(SurfaceCallbackRegistrationFailed{std::move(underlying)});
}

}  // namespace vn
