/*
 * Builds the format-based screenshot call on top of the configuration-based one that each target
 * supplies. A format becomes a full configuration, the capture is started with it, and the
 * resulting task goes to a coroutine that keeps just the encoded bytes.
 */
#include "VnControlCore/Commands/ScreenshotCommands.h"

namespace vn {
ScreenshotCommands::~ScreenshotCommands() = default;

Task<std::vector<std::uint8_t>> ScreenshotCommands::imageDataOf(Task<ScreenshotResult> taking) {
  ScreenshotResult result = co_await std::move(taking);
  co_return std::move(result.imageData);
}

// Not a coroutine itself, so an unknown format throws at the call, not when the returned task is
// awaited.
Task<std::vector<std::uint8_t>> ScreenshotCommands::take(const ScreenshotFormat& format) {
  ScreenshotConfiguration configuration;
  configuration.encoding = ScreenshotEncoding::fromFormat(format);
  configuration.cropRect = std::nullopt;
  configuration.scale = ScreenshotScale::native();
  configuration.unit = ScreenshotUnit::pixels;
  configuration.display = DisplaySelection::active();
  return imageDataOf(take(std::move(configuration)));
}

}  // namespace vn
