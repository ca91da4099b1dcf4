/*
 * Supplies the text for framebuffer errors, adding the underlying failure where a registration
 * went wrong.
 */
#include "VnSimulatorControl/Framebuffer/FramebufferError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

// std::visit needs a handler for each alternative, so a case added to the variant won't compile
// until it is described here.
std::string FramebufferErrorCases::describe(const Case& value) {
  return std::visit(Overloaded{
                        [](const FramebufferError::MainScreenSurfaceNotFound& c) { return c.description; },
                        [](const FramebufferError::SurfaceCallbackRegistrationFailed& c) {
                          return withUnderlyingError("Failed to register framebuffer surface callbacks", c.underlying);
                        },
                    },
                    value);
}

FramebufferError::~FramebufferError() = default;

}  // namespace vn
