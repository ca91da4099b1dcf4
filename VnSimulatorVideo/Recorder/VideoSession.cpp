/*
 * Sets up a recording session and keeps its statistics bars current. makeHandler joins the command
 * handler, the renderer and the stream, then starts one refresh task per statistics position. Each
 * task samples the stream's counters, turns the difference from its previous sample into a line of
 * text, puts that into its bar and hands the redrawn overlay to the stream.
 */
#include "VnSimulatorVideo/Recorder/VideoSession.h"

#include <chrono>
#include <cstdio>

#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"

namespace vn::VideoSession {

namespace {

double rate(std::uint64_t before, std::uint64_t now, double seconds) {
  // The counters are unsigned, so without this a counter that restarted would wrap to a huge
  // difference.
  if (now < before) return 0;
  return static_cast<double>(now - before) / seconds;
}

Task<void> refreshStatistics(std::weak_ptr<SimulatorVideoStream> weakStream, std::shared_ptr<OverlayRenderer> renderer,
                             std::string position, std::shared_ptr<const Clock> clock) {
  std::optional<StatisticsSample> previous;
  while (true) {
    // The first text appears after one second and shows zero rates, as there is no earlier sample;
    // real rates start with the second refresh.
    co_await clock->sleep(1.0);
    // The strong reference lasts for one round and is dropped before the next sleep, so a waiting
    // task does not keep the stream alive.
    auto stream = weakStream.lock();
    if (!stream) co_return;
    const VideoEncoderStats encoder = co_await stream->currentEncoderStats();
    const FramebufferStats framebuffer = stream->currentFramebufferStats();
    // The time is read along with the counters because a round takes longer than the sleep alone;
    // the rates divide by the measured time.
    const StatisticsSample current{framebuffer.frameRenderedCount, encoder.callbackCount, encoder.totalEncodedBytes,
                                   seconds(clock->now())};
    renderer->setStatsText(statisticsLine(previous, current, encoder), position);
    co_await stream->updateOverlayBuffer(renderer->buffer());
    previous = current;
  }
}

}  // namespace

std::string statisticsLine(const std::optional<StatisticsSample>& previous, const StatisticsSample& current,
                           const VideoEncoderStats& totals) {
  double framesPerSecond = 0;
  double callbacksPerSecond = 0;
  double kilobitsPerSecond = 0;
  const double elapsed = previous ? current.seconds - previous->seconds : 0;
  // Two samples with the same time, or a clock that went back, leave the rates at 0 instead of
  // dividing by zero.
  if (previous && elapsed > 0) {
    framesPerSecond = rate(previous->framesRendered, current.framesRendered, elapsed);
    callbacksPerSecond = rate(previous->encoderCallbacks, current.encoderCallbacks, elapsed);
    // Bytes to kilobits: 250,000 bytes in one second give 250,000 * 8 / 1000 = 2000 kbps.
    kilobitsPerSecond = rate(previous->encodedBytes, current.encodedBytes, elapsed) * 8 / 1000;
  }
  char line[256];
  std::snprintf(line, sizeof line, "fb:%.1f/s enc:%.1ffps %.0fkbps | w:%llu d:%llu e:%llu t:%llu", framesPerSecond,
                callbacksPerSecond, kilobitsPerSecond, static_cast<unsigned long long>(totals.writeCount),
                static_cast<unsigned long long>(totals.dropCount),
                static_cast<unsigned long long>(totals.encodeErrorCount),
                static_cast<unsigned long long>(totals.tornFrameCount));
  return line;
}

Handler makeHandler(std::shared_ptr<SimulatorVideoStream> videoStream, std::shared_ptr<OverlayRenderer> renderer,
                    std::optional<std::string> screenshotDir, std::vector<ParsedBar> parsedBars,
                    std::vector<std::string> barStats, Logger logger) {
  Handler made{StdinCommandHandler::make(renderer, std::move(screenshotDir), std::move(logger)), {}};
  made.handler->setVideoStream(videoStream);
  if (videoStream) videoStream->setOverlayLayout(renderer);
  for (const ParsedBar& bar : parsedBars) renderer->setBarMode(bar.mode, bar.position);
  // A position in both lists has its mode set before its content. Without a stream the bar still
  // gets its statistics content, but no task refreshes it.
  for (const std::string& position : barStats) renderer->setBarContent(BarContent::stats(), position);
  if (videoStream) {
    for (const std::string& position : barStats) {
      made.statsTimers.push_back(
          spawn(Strand(), refreshStatistics(videoStream, renderer, position, videoStream->clock())));
    }
  }
  return made;
}

}  // namespace vn::VideoSession
