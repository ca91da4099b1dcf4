/*
 * Builds the message for each way a composited screenshot can fail, picking the lambda by the
 * variant's type, so an added case will not compile without its own.
 */
#include "VnSimulatorVideo/Overlay/OverlayCompositorError.h"

#include <string>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string OverlayCompositorErrorCases::describe(const Case& value) {
  using E = OverlayCompositorError;
  return std::visit(
      Overloaded{
          [](const E::FailedToCreateCGImage&) { return std::string("Failed to create CGImage from pixel buffer"); },
          [](const E::FailedToEncodePNG& c) { return withUnderlyingError("Failed to encode PNG", c.underlying); },
      },
      value);
}

}  // namespace vn
