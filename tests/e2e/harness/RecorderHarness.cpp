// A recording front end for the end-to-end tests: streams a booted device's active display as
// H.264 into a movie file (or, with "fmp4", fragmented MP4 into a file), with a bottom statistics
// bar over the picture, screenshots into a directory and the recorder's commands read from
// standard input. Ends at a shutdown command, the end of input or SIGINT/SIGTERM.
//
//   vnsim-recorder-harness <set> <udid> <output> <screenshot-dir> [mov|mp4|fmp4]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/IO/FileWriter.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "VnSimulatorVideo/Recorder/VideoSession.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriter.h"
#include "vnp/dispatch/Queue.h"

namespace {

using namespace vn;

struct Options {
  std::string setPath;
  std::string udid;
  std::string output;
  std::string screenshotDir;
  std::string container = "mov";
};

// Returns once SIGINT or SIGTERM arrives; the signals are blocked in every thread and taken by a
// thread of their own.
Task<void> terminationSignal() {
  auto event = std::make_shared<AsyncEvent<void>>();
  std::thread([event] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int received = 0;
    sigwait(&set, &received);
    event->happen();
  }).detach();
  co_await event->wait();
}

Task<int> record(Options options) {
  Logger logger = std::make_shared<ConsumerLogger>(2, false);
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(options.setPath, logger, SimulatorHIDEventLogging::redacted));
  auto simulator = bootstrap.set()->simulator(options.udid);
  const SimulatorDisplay display =
      co_await simulator->displays()->activeDisplay(DisplaySelection::active(), std::chrono::seconds(30));
  auto framebuffer = co_await simulator->framebuffer().connect(DisplaySelection::active());

  const bool fragmented = options.container == "fmp4";
  const auto format = VideoStreamFormat::compressedVideo(
      VideoStreamCodec::h264, fragmented ? VideoStreamTransport::fmp4 : VideoStreamTransport::annexB);
  const auto configuration = VideoStreamConfiguration::make(format, 30, VideoStreamRateControl::quality(0.8),
                                                            std::nullopt, std::nullopt, DisplaySelection::active());
  std::shared_ptr<SimulatorVideoFileWriter> movie;
  std::shared_ptr<DataConsumer> sink;
  std::shared_ptr<SimulatorVideoStream> stream;
  if (fragmented) {
    sink = FileWriter::syncWriterForFilePath(options.output);
    stream = SimulatorVideoStream::make(framebuffer, configuration, {}, logger);
  } else {
    movie = std::make_shared<SimulatorVideoFileWriter>(
        options.output, options.container == "mp4" ? vnp::av::FileType::mpeg4 : vnp::av::FileType::quickTimeMovie, true,
        logger);
    // The movie takes the samples; a synchronous null sink still decides back-pressure.
    sink = std::make_shared<NullDataConsumer>();
    stream = SimulatorVideoStream::make(framebuffer, configuration, {}, VideoStreamCadence::eager(30), logger, movie,
                                        continuousClock());
  }

  // Shapes in device points; the statistics bar lies over the bottom of the picture.
  const auto width = static_cast<std::int64_t>(display.bounds.size.width);
  const auto height = static_cast<std::int64_t>(display.bounds.size.height);
  auto renderer = OverlayRenderer::make(
      OverlayCoordinateTransform(width, height, display.scale, 1, 0, 0, 0, 0, OverlayCoordSpace::device));
  co_await stream->startStreaming(sink);
  auto session = VideoSession::makeHandler(stream, renderer, options.screenshotDir,
                                           {{"bottom", OverlayCoordinateTransform::defaultBarHeight, BarMode::overlay}},
                                           {"bottom"}, logger);
  // A controlling program times its commands from here, however long the start took.
  logger->log("Recording started");
  co_await session.handler->driveUntilStoppedOrSignal(terminationSignal);

  for (auto& timer : session.statsTimers) timer.cancel();
  for (auto& timer : session.statsTimers) co_await timer.finished();
  co_await stream->stopStreaming();
  if (movie) co_await movie->finish();
  logger->log("Recording finished");
  co_return 0;
}

Task<void> run(Options options) {
  int status = 1;
  try {
    status = co_await record(std::move(options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "recording failed: %s\n", errorText(error).c_str());
  }
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <set> <udid> <output> <screenshot-dir> [mov|mp4|fmp4]\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Options options{argv[1], argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "mov"};
  // Before any coroutine runs: the lookup may wait seconds on a tool.
  (void)vn::XcodeConfiguration::developerDirectory();
  vn::spawn(vnp::dispatch::Queue::main(), run(std::move(options)));
  vnp::dispatch::dispatchMain();
}
