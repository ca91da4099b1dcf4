#include "VnSimulatorVideo/Overlay/OverlayCompositorError.h"

#include <string>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

std::string describe(const OverlayCompositorError::Case& value) {
  using E = OverlayCompositorError;
  return std::visit(
      Overloaded{
          [](const E::FailedToCreateCGImage&) { return std::string("Failed to create CGImage from pixel buffer"); },
          [](const E::FailedToEncodePNG&) { return std::string("Failed to encode PNG"); },
      },
      value);
}

}  // namespace

OverlayCompositorError::OverlayCompositorError(Case value, std::exception_ptr underlying)
    : Error(describe(value), std::move(underlying)), case_(std::move(value)) {}

OverlayCompositorError OverlayCompositorError::failedToCreateCGImage() {
  return OverlayCompositorError(FailedToCreateCGImage{});
}

OverlayCompositorError OverlayCompositorError::failedToEncodePNG(std::exception_ptr underlying) {
  return OverlayCompositorError(FailedToEncodePNG{}, std::move(underlying));
}

}  // namespace vn
