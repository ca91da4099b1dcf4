// Counts a framebuffer's surface changes and rendered frames over its whole life, and logs the
// frame rate every 5 seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnControlCore/Async/PeriodicStatsLog.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"

namespace vn {

struct FramebufferStats {
  std::uint64_t frameRenderedCount = 0;
  std::uint64_t ioSurfaceChangeCount = 0;
  bool operator==(const FramebufferStats&) const = default;
};

class FramebufferStatsRecorder {
 public:
  FramebufferStatsRecorder(Logger logger, std::shared_ptr<const Clock> clock);

  // Counts one surface-change callback, repeated surfaces included.
  void recordIOSurfaceChange(const IOSurfaceRef& surface);
  // Counts one frame-rendered callback and logs when an interval is due.
  void recordFrameRendered();

  FramebufferStats currentStats() const { return log_.snapshot(); }
  // When the first frame was counted; none before.
  std::optional<Clock::Instant> statsStartTime() const { return log_.startTime(); }

 private:
  Logger logger_;
  PeriodicStatsLog<FramebufferStats> log_;
};

}  // namespace vn
