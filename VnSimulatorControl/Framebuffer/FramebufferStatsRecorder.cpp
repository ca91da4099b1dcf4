/*
 * Keeps running counts of surface changes and frames and turns them into log lines. Both record
 * methods update the same counters, but only a rendered frame advances the periodic tick, so a
 * display that changes surfaces without rendering logs no statistics.
 */
#include "VnSimulatorControl/Framebuffer/FramebufferStatsRecorder.h"

#include <cstdio>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using namespace std::chrono_literals;

// Zero elapsed time gives a rate of 0 instead of a division by zero.
double rate(std::uint64_t frames, double seconds) { return seconds > 0 ? static_cast<double>(frames) / seconds : 0; }

std::string statsLine(const char* kind, std::uint64_t frames, double seconds, std::uint64_t changes) {
  char line[256];
  // A line too long for the buffer is cut to 255 characters and still terminated.
  std::snprintf(line, sizeof line, "Framebuffer stats (%s): %lu frames in %.1fs (%.1f/s) \u2014 %lu IOSurface changes",
                kind, static_cast<unsigned long>(frames), seconds, rate(frames, seconds),
                static_cast<unsigned long>(changes));
  return line;
}

}  // namespace

FramebufferStatsRecorder::FramebufferStatsRecorder(Logger logger, std::shared_ptr<const Clock> clock)
    : logger_(std::move(logger)), log_({}, 5s, std::move(clock)) {}

void FramebufferStatsRecorder::recordIOSurfaceChange(const IOSurfaceRef& surface) {
  // The post-increment returns the count before this change, so 0 marks the first.
  const std::uint64_t before = log_.update([](FramebufferStats& stats) { return stats.ioSurfaceChangeCount++; });
  if (before == 0) {
    logger_->info()->log("First IOSurface change callback, surface=" + (surface ? surface->description() : "nil"));
  }
}

void FramebufferStatsRecorder::recordFrameRendered() {
  auto tick = log_.updateAndTick([](FramebufferStats& stats) { ++stats.frameRenderedCount; });
  std::visit(Overloaded{
                 [&](const PeriodicStatsLog<FramebufferStats>::Started&) {
                   logger_->info()->log("First frame-rendered callback received");
                 },
                 [](const PeriodicStatsLog<FramebufferStats>::Pending&) {},
                 [&](const PeriodicStatsLog<FramebufferStats>::Elapsed& e) {
                   // The counters are never reset, so an interval is a difference: 600 frames at
                   // the last log and 900 now, 5 seconds apart, give 300 frames at 60.0/s.
                   logger_->info()->log(statsLine("interval", e.current.frameRenderedCount - e.last.frameRenderedCount,
                                                  seconds(e.interval),
                                                  e.current.ioSurfaceChangeCount - e.last.ioSurfaceChangeCount));
                   logger_->info()->log(statsLine("total", e.current.frameRenderedCount, seconds(e.total),
                                                  e.current.ioSurfaceChangeCount));
                 },
             },
             tick);
}

}  // namespace vn
