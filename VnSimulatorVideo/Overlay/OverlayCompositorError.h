// The failures of a screenshot of the composited picture.
#pragma once

#include <exception>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct OverlayCompositorErrorCases {
  struct FailedToCreateCGImage {};
  struct FailedToEncodePNG {
    std::exception_ptr underlying;
  };
  using Case = std::variant<FailedToCreateCGImage, FailedToEncodePNG>;

  static std::string describe(const Case& value);
};

class OverlayCompositorError : public CaseError<OverlayCompositorErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
