/*
 * Keeps warmed frame pushers in a pool keyed by the source they encode. Preparing works out the
 * upright sources the displays could show and fills the pool; a mount then takes the matching
 * pusher out, and the pusher it replaces is either pooled for a switch back or torn down. That
 * choice rests on a flag which preparing sets once there is more than one source and the stop
 * clears. Failures to prepare or tear down are logged and go no further, so a spare can't break
 * the running stream.
 */
#include "VnSimulatorVideo/Stream/SpareFramePushers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Text/FourCharCode.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn {
namespace {

namespace cv = vnp::cv;

// A display's surface size as whole pixels, or nothing when it is 0, fractional or beyond a buffer.
std::optional<std::pair<std::int64_t, std::int64_t>> wholePixelSize(const SimulatorDisplayGeometry& geometry) {
  const auto size = geometry.surfacePixelSize();
  const double limit = static_cast<double>(cv::kMaximumPixelBufferDimension);
  for (double side : {size.width, size.height}) {
    // The range test is written as a negation so that NaN, which fails every comparison, is
    // rejected too. A side of 1170.5 truncates to 1170 and is refused, so the casts below lose
    // nothing.
    if (!(side > 0 && side <= limit) || std::trunc(side) != side) return std::nullopt;
  }
  return std::pair{static_cast<std::int64_t>(size.width), static_cast<std::int64_t>(size.height)};
}

// The upright sources the integrated displays and the display coming in could show, each once.
std::vector<VideoFrameSource> displaySources(const SimulatorDisplayConfiguration& configuration) {
  std::vector<SimulatorDisplay> candidates;
  for (const SimulatorDisplay& display : configuration.displays) {
    if (display.isIntegrated) candidates.push_back(display);
  }
  // The incoming display is added even if it isn't integrated. If it is also in the list above,
  // the duplicate falls out when the sources are compared.
  if (const auto* transitioning =
          std::get_if<SimulatorDisplayConfiguration::Phase::Transitioning>(&configuration.phase.value());
      transitioning != nullptr && transitioning->incoming) {
    candidates.push_back(*transitioning->incoming);
  }
  std::vector<VideoFrameSource> sources;
  for (const SimulatorDisplay& display : candidates) {
    const auto size = wholePixelSize(display.geometry());
    if (!size) continue;
    VideoFrameSource source{size->first, size->second, cv::kPixelFormatType_32BGRA};
    // Sources are stored upright: a surface of 1000x600 on a display at a quarter turn becomes
    // 600x1000, so two rotations of one panel share one pusher.
    if (SimulatorDisplayRotations::isQuarterTurn(display.rotation)) std::swap(source.width, source.height);
    if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
  }
  return sources;
}

// A blank frame the size of the source, to warm an encoder with.
std::shared_ptr<cv::PixelBuffer> blankFrame(const VideoFrameSource& source) {
  std::shared_ptr<cv::PixelBuffer> blank;
  // The empty IOSurface dictionary asks for a buffer backed by an IOSurface with default
  // properties.
  const vnp::cf::Dict attributes{{cv::kPixelBufferIOSurfacePropertiesKey, vnp::cf::Dict{}}};
  if (cv::Return status =
          cv::PixelBuffer::create(static_cast<std::size_t>(source.width), static_cast<std::size_t>(source.height),
                                  source.pixelFormat, &attributes, &blank);
      status != cv::kReturnSuccess || !blank) {
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToCreatePixelBufferFromSurface{status});
  }
  return blank;
}

}  // namespace

void SpareFramePushers::prepare(const SimulatorDisplayConfiguration& configuration, const VideoFrameSource& mounted,
                                const Make& make) {
  const std::vector<VideoFrameSource> sources = displaySources(configuration);
  // With a single source there is nothing to switch to. The flag is left as it was, so spares from
  // an earlier call stay in use.
  if (sources.size() <= 1) return;
  // Set before any pusher is made, so that retire keeps replaced pushers even when the
  // preparations below fail.
  preparesForDisplaySwitches_ = true;
  for (const VideoFrameSource& source : sources) {
    if (source == mounted || pool_.contains(source)) continue;
    const std::string named = std::to_string(source.width) + "x" + std::to_string(source.height) + " " +
                              fourCharCodeString(source.pixelFormat) + " surface";
    // One try per source: a failure is logged and the loop goes on to the next. The pusher enters
    // the pool only after setup and warming have succeeded.
    try {
      std::shared_ptr<FramePusher> pusher = make();
      pusher->setup(source, edgeInsets_);
      pusher->warm(blankFrame(source));
      keep(source, std::move(pusher), "being replaced by a prepared one");
      logger_->log("Prepared a frame pusher for a " + named);
    } catch (const std::exception& error) {
      logger_->log("Failed to prepare a frame pusher for a " + named + ": " + errorText(error));
    }
  }
}

std::shared_ptr<FramePusher> SpareFramePushers::take(const VideoFrameSource& source) {
  std::shared_ptr<FramePusher> pusher = pool_.take(source);
  if (pusher) logger_->log("Mounting with the frame pusher prepared for a " + source.description() + " surface");
  return pusher;
}

void SpareFramePushers::retire(const std::shared_ptr<FramePusher>& previous,
                               const std::optional<VideoFrameSource>& previousSource, const VideoFrameSource& mounted) {
  // Without a switch to expect, a known previous source or a change of source, the old pusher has
  // no later use. After a move from source A to B, A's pusher is kept and take(A) finds it on the
  // way back.
  if (!preparesForDisplaySwitches_ || !previousSource || *previousSource == mounted) {
    tearDown(previous, "a surface swap");
    return;
  }
  // Frames still in the encoder are completed before the pusher goes idle in the pool.
  previous->completeFrames();
  keep(*previousSource, previous, "being replaced by the previous one");
}

void SpareFramePushers::tearDownAll() {
  // The pool is emptied before the first teardown, so no pusher being torn down can still be taken
  // from it.
  FramePusherPool spares = std::move(pool_);
  pool_ = {};
  for (const auto& [source, pusher] : spares.pushers) tearDown(pusher, "the stream stopped");
  preparesForDisplaySwitches_ = false;
}

// Logs an exception instead of passing it on, so tearDownAll reaches the remaining pushers after
// one fails.
void SpareFramePushers::tearDown(const std::shared_ptr<FramePusher>& pusher, const std::string& reason) {
  try {
    pusher->tearDown();
    logger_->log("Tore down a frame pusher after " + reason);
  } catch (const std::exception& error) {
    logger_->log("Failed to tear down a frame pusher after " + reason + ": " + errorText(error));
  }
}

void SpareFramePushers::keep(const VideoFrameSource& source, std::shared_ptr<FramePusher> pusher,
                             const std::string& reason) {
  // The pool holds one pusher per source; whichever one the insert pushes out is torn down here,
  // as nothing else would do it.
  if (auto displaced = pool_.insert(source, std::move(pusher))) tearDown(displaced, reason);
}

}  // namespace vn
