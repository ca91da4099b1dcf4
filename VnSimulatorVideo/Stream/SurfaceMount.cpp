/*
 * Tracks the surface a stream shows: its pixel buffer, the rotation it is drawn at, the upright
 * source that gives and the canvas to encode onto. A surface is wrapped, its rotation is read from
 * the surface or worked out from the display configuration, and adopt then records the result as
 * mounted. Later questions, such as whether the latest surface is already shown or a new frame has
 * been drawn, compare the live surface with what adopt stored. Reads of the pixels start only at
 * an even seed.
 */
#include "VnSimulatorVideo/Stream/SurfaceMount.h"

#include <vector>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/FourCharCode.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"

namespace vn {

namespace cv = vnp::cv;

std::map<std::string, std::string> bitmapStreamPixelBufferAttributes(cv::PixelBuffer& pixelBuffer) {
  std::size_t left = 0;
  std::size_t right = 0;
  std::size_t top = 0;
  std::size_t bottom = 0;
  pixelBuffer.extendedPixels(&left, &right, &top, &bottom);
  return {{"width", std::to_string(pixelBuffer.width())},
          {"height", std::to_string(pixelBuffer.height())},
          {"row_size", std::to_string(pixelBuffer.bytesPerRow())},
          {"frame_size", std::to_string(pixelBuffer.dataSize())},
          {"padding_column_left", std::to_string(left)},
          {"padding_column_right", std::to_string(right)},
          {"padding_row_top", std::to_string(top)},
          {"padding_row_bottom", std::to_string(bottom)},
          {"format", fourCharCodeString(pixelBuffer.pixelFormatType())}};
}

std::shared_ptr<cv::PixelBuffer> SurfaceMount::wrap(const IOSurfaceRef& surface) {
  std::shared_ptr<cv::PixelBuffer> pixelBuffer;
  if (cv::Return status = cv::PixelBuffer::createWithIOSurface(surface, &pixelBuffer); status != cv::kReturnSuccess) {
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToCreatePixelBufferFromSurface{status});
  }
  // A success status with no buffer gets its own error, so callers can rely on a non-null result.
  if (!pixelBuffer)
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::FailedToCreatePixelBufferFromSurfaceNil{});
  return pixelBuffer;
}

namespace {

std::optional<SimulatorDisplayRotation> rotationDrawnOn(const vnp::iosurface::Surface& surface) {
  using vnp::iosurface::DrawnRotation;
  switch (surface.drawnRotation()) {
    case DrawnRotation::rot0:
      return SimulatorDisplayRotation::upright;
    case DrawnRotation::rot90:
      return SimulatorDisplayRotation::clockwise;
    case DrawnRotation::rot180:
      return SimulatorDisplayRotation::upsideDown;
    case DrawnRotation::rot270:
      return SimulatorDisplayRotation::counterclockwise;
    case DrawnRotation::unknown:
      break;
  }
  // No value means the surface doesn't say, which callers must keep apart from upright.
  return std::nullopt;
}

}  // namespace

// The rotation recorded on the surface wins, as it belongs to these very pixels; the display
// configuration is only a fallback, and upright the last resort.
SimulatorDisplayRotation SurfaceMount::rotationOf(const cv::PixelBuffer& pixelBuffer) const {
  if (pixelBuffer.ioSurface()) {
    if (const std::optional<SimulatorDisplayRotation> drawn = rotationDrawnOn(*pixelBuffer.ioSurface())) return *drawn;
  }
  return reportedRotationOf(pixelBuffer).value_or(SimulatorDisplayRotation::upright);
}

bool SurfaceMount::drawnAtAnotherRotation(SimulatorDisplayRotation compositedRotation) const {
  if (!pixelBuffer_ || !pixelBuffer_->ioSurface()) return false;
  const std::optional<SimulatorDisplayRotation> drawn = rotationDrawnOn(*pixelBuffer_->ioSurface());
  // A surface with unknown rotation counts as no disagreement, so false doesn't prove that the
  // rotations match.
  return drawn && *drawn != compositedRotation;
}

// Finds the rotation by size: the first geometry whose surface size equals the buffer's exactly.
// The order of the candidates settles ties, with the incoming display first, then the active one,
// then the rest. If the incoming and active displays both measure 600x1000, the incoming one's
// rotation is returned.
std::optional<SimulatorDisplayRotation> SurfaceMount::reportedRotationOf(const cv::PixelBuffer& pixelBuffer) const {
  if (!displayConfiguration_) return std::nullopt;
  std::vector<SimulatorDisplayGeometry> geometries;
  if (const auto* transitioning =
          std::get_if<SimulatorDisplayConfiguration::Phase::Transitioning>(&displayConfiguration_->phase.value());
      transitioning != nullptr && transitioning->incoming) {
    geometries.push_back(transitioning->incoming->geometry());
  }
  std::visit(Overloaded{
                 [&](const SimulatorDisplayConfiguration::ActiveDisplay::Identified& active) {
                   geometries.push_back(active.display.geometry());
                 },
                 [&](const SimulatorDisplayConfiguration::ActiveDisplay::Unidentified& active) {
                   geometries.push_back(active.geometry);
                 },
                 [](const auto&) {},
             },
             displayConfiguration_->active.value());
  for (const SimulatorDisplay& display : displayConfiguration_->displays) geometries.push_back(display.geometry());
  for (const SimulatorDisplayGeometry& geometry : geometries) {
    const auto size = geometry.surfacePixelSize();
    if (size.width == static_cast<double>(pixelBuffer.width()) &&
        size.height == static_cast<double>(pixelBuffer.height())) {
      return geometry.rotation;
    }
  }
  return std::nullopt;
}

// Width and height swap at a quarter turn only: a 1000x600 buffer drawn clockwise gives 600x1000,
// while upside down it stays 1000x600.
VideoFrameSource SurfaceMount::uprightSource(const cv::PixelBuffer& pixelBuffer, SimulatorDisplayRotation rotation) {
  VideoFrameSource source{static_cast<std::int64_t>(pixelBuffer.width()),
                          static_cast<std::int64_t>(pixelBuffer.height()), pixelBuffer.pixelFormatType()};
  if (SimulatorDisplayRotations::isQuarterTurn(rotation)) std::swap(source.width, source.height);
  return source;
}

// True only if the same surface is mounted and mounting it again would change nothing. The id
// alone isn't enough, since a surface can keep its id while its rotation, and with it the upright
// source, changes.
bool SurfaceMount::showsLatestSurface(SimulatorDisplayRotation compositedRotation) const {
  if (!latestSurface_ || !pixelBuffer_ || !mountedSource_ || !pixelBuffer_->ioSurface() ||
      pixelBuffer_->ioSurface()->id() != latestSurface_->id()) {
    return false;
  }
  const SimulatorDisplayRotation rotation = rotationOf(*pixelBuffer_);
  return compositedRotation == rotation && uprightSource(*pixelBuffer_, rotation) == *mountedSource_;
}

// Points into canvasPolicy_, so the result must not be held across a change of policy.
const VideoFrameSource* SurfaceMount::fixedCanvas() const {
  const auto* fixed = std::get_if<CanvasPolicy::Fixed>(&canvasPolicy_.value());
  return fixed != nullptr ? &fixed->canvas : nullptr;
}

std::optional<VideoFrameSource> SurfaceMount::canvas() const {
  if (const VideoFrameSource* fixed = fixedCanvas()) return *fixed;
  return mountedSource_;
}

void SurfaceMount::adopt(std::shared_ptr<cv::PixelBuffer> pixelBuffer, std::map<std::string, std::string> attributes,
                         const VideoFrameSource& source, const VideoFrameSource& canvas) {
  pixelBuffer_ = std::move(pixelBuffer);
  pixelBufferAttributes_ = std::move(attributes);
  // Must follow the assignment of pixelBuffer_, because seed() reads the surface of the buffer now
  // mounted.
  presentedSurfaceSeed_ = seed();
  mountedSource_ = source;
  // The first mount turns this policy into a fixed canvas, so later mounts with other sizes leave
  // the canvas as it is.
  if (std::holds_alternative<CanvasPolicy::FixedAtFirstMount>(canvasPolicy_.value())) {
    canvasPolicy_ = CanvasPolicy::fixed(canvas);
  }
}

// The pixel buffer, its seed and the canvas policy stay. With the source gone, showsLatestSurface
// is false until the next adopt, and canvas() has a value only if one is fixed.
void SurfaceMount::forgetDisplay() {
  displayConfiguration_.reset();
  mountedSource_.reset();
  latestSurface_.reset();
}

std::optional<std::uint32_t> SurfaceMount::seed() const {
  if (!pixelBuffer_ || !pixelBuffer_->ioSurface()) return std::nullopt;
  return pixelBuffer_->ioSurface()->seed();
}

std::optional<SurfaceRead> SurfaceMount::beginRead() {
  if (!pixelBuffer_) return std::nullopt;
  const std::optional<std::uint32_t> begun = seed();
  // A read begins only at an even seed: 8 starts one, 7 gives nothing and the caller has to try
  // again. The seed goes along with the read as its starting point.
  if (!begun || *begun % 2 != 0) return std::nullopt;
  return SurfaceRead(pixelBuffer_, *begun, copies_);
}

void SurfaceMount::noteRead(const SurfaceRead& read) { overlaps_.note(read.overlappedWhenJudged()); }

bool SurfaceMount::showsRenderedFrame() const {
  const std::optional<std::uint32_t> current = seed();
  // Compares with the seed stored at the mount: 8 then and 8 now is true, 8 then and 10 now is
  // false. Without a seed now, it is true only if none was stored either.
  return current ? presentedSurfaceSeed_ == current : !presentedSurfaceSeed_;
}

}  // namespace vn
