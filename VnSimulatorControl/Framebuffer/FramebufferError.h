// The failures of finding a display's surface and of registering for its callbacks.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct FramebufferErrorCases {
  struct MainScreenSurfaceNotFound {
    std::string description;
  };
  struct SurfaceCallbackRegistrationFailed {
    std::exception_ptr underlying;  // may be null
  };
  using Case = std::variant<MainScreenSurfaceNotFound, SurfaceCallbackRegistrationFailed>;

  static std::string describe(const Case& value);
};

class FramebufferError : public CaseError<FramebufferErrorCases> {
 public:
  using CaseError::CaseError;
  ~FramebufferError() override;
};

}  // namespace vn
