// The failures of finding a display's surface and of registering for its callbacks.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class FramebufferError : public Error {
 public:
  struct MainScreenSurfaceNotFound {
    std::string description;
  };
  struct SurfaceCallbackRegistrationFailed {
    std::exception_ptr underlying;  // may be null
  };
  using Case = std::variant<MainScreenSurfaceNotFound, SurfaceCallbackRegistrationFailed>;

  explicit FramebufferError(Case value);
  ~FramebufferError() override;

  static FramebufferError mainScreenSurfaceNotFound(std::string description);
  static FramebufferError surfaceCallbackRegistrationFailed(std::exception_ptr underlying);

  const Case& value() const { return value_; }

 private:
  Case value_;
};

}  // namespace vn
