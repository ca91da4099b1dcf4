// The failures of a screenshot of the composited picture.
#pragma once

#include <exception>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class OverlayCompositorError : public Error {
 public:
  struct FailedToCreateCGImage {};
  struct FailedToEncodePNG {};
  using Case = std::variant<FailedToCreateCGImage, FailedToEncodePNG>;

  explicit OverlayCompositorError(Case value, std::exception_ptr underlying = nullptr);

  static OverlayCompositorError failedToCreateCGImage();
  static OverlayCompositorError failedToEncodePNG(std::exception_ptr underlying = nullptr);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
