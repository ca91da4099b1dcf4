// The wiring of a recording front end: the stdin command handler on the stream and the overlay
// renderer, the status bars prepared, and one task per statistics bar that refreshes its text once
// a second with the stream's rates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/FramebufferStatsRecorder.h"
#include "VnSimulatorVideo/Encoding/VideoEncoderStats.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "VnSimulatorVideo/Recorder/StdinCommandHandler.h"

namespace vn {

class SimulatorVideoStream;

namespace VideoSession {

// A status bar as the caller parsed it; the height is the caller's business.
struct ParsedBar {
  std::string position;
  std::int64_t height = 0;
  BarMode mode = BarMode::pad;
};

struct Handler {
  std::shared_ptr<StdinCommandHandler> handler;
  // Running until the caller cancels them or the stream goes away.
  std::vector<TaskHandle<void>> statsTimers;
};

Handler makeHandler(std::shared_ptr<SimulatorVideoStream> videoStream, std::shared_ptr<OverlayRenderer> renderer,
                    std::optional<std::string> screenshotDir, std::vector<ParsedBar> parsedBars,
                    std::vector<std::string> barStats, Logger logger);

// The counters one refresh reads, and when.
struct StatisticsSample {
  std::uint64_t framesRendered = 0;
  std::uint64_t encoderCallbacks = 0;
  std::uint64_t encodedBytes = 0;
  double seconds = 0;
};

// "fb:<frames/s> enc:<callbacks/s>fps <kbit/s>kbps | w:<writes> d:<drops> e:<errors> t:<torn>". The
// rates are 0 without an earlier sample, and a rate whose counter went down (the stream replaced its
// encoder, which starts counting afresh) is 0 for that refresh.
std::string statisticsLine(const std::optional<StatisticsSample>& previous, const StatisticsSample& current,
                           const VideoEncoderStats& totals);

}  // namespace VideoSession

}  // namespace vn
