// The screenshot commands of a target: one still image of a display, encoded.
#pragma once

#include <cstdint>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Configuration/ScreenshotConfiguration.h"

namespace vn {

class ScreenshotCommands {
 public:
  virtual ~ScreenshotCommands();

  virtual Task<ScreenshotResult> take(ScreenshotConfiguration configuration) = 0;

  // The whole active display at its own pixel size in the named format ("png" or "jpeg" at quality
  // 0.8). Any other name throws ScreenshotFormatError before anything is captured.
  Task<std::vector<std::uint8_t>> take(const ScreenshotFormat& format);

 protected:
  // The encoded bytes of the result.
  static Task<std::vector<std::uint8_t>> imageDataOf(Task<ScreenshotResult> taking);
};

}  // namespace vn
