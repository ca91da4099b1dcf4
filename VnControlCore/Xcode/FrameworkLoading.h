// Something that loads the private frameworks it stands for before they are used.
#pragma once

#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class FrameworkLoading {
 public:
  virtual ~FrameworkLoading();
  // Progress goes to the logger, when there is one. Can fail.
  virtual void loadPrivateFrameworks(const Logger& logger) = 0;
};

}  // namespace vn
