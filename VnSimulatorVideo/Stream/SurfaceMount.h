// The surface a video stream shows: the newest surface and display configuration the framebuffer
// reported, the mounted surface wrapped as a pixel buffer, its reads, its upright source, and the
// canvas it is encoded on. Used on the stream's actor only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"
#include "VnSimulatorVideo/Stream/ReadOverlapRate.h"
#include "VnSimulatorVideo/Stream/SurfaceCopyPool.h"
#include "VnSimulatorVideo/Stream/SurfaceRead.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn {

// The description of a mounted pixel buffer: width, height, row_size, frame_size, the four
// padding values and format.
std::map<std::string, std::string> bitmapStreamPixelBufferAttributes(vnp::cv::PixelBuffer& pixelBuffer);

class SurfaceMount {
 public:
  class CanvasPolicy {
   public:
    struct Fixed {
      VideoFrameSource canvas;
    };
    struct FollowsSurface {};
    struct FixedAtFirstMount {};
    using Case = std::variant<Fixed, FollowsSurface, FixedAtFirstMount>;
    static CanvasPolicy fixed(VideoFrameSource canvas) { return CanvasPolicy(Fixed{canvas}); }
    static CanvasPolicy followsSurface() { return CanvasPolicy(FollowsSurface{}); }
    static CanvasPolicy fixedAtFirstMount() { return CanvasPolicy(FixedAtFirstMount{}); }
    const Case& value() const { return value_; }

   private:
    explicit CanvasPolicy(Case value) : value_(value) {}
    Case value_;
  };

  // The surface as a pixel buffer sharing its memory; throws the stream's errors.
  static std::shared_ptr<vnp::cv::PixelBuffer> wrap(const IOSurfaceRef& surface);

  explicit SurfaceMount(CanvasPolicy canvasPolicy) : canvasPolicy_(std::move(canvasPolicy)) {}

  // What the framebuffer reported last.
  void noteSurface(IOSurfaceRef surface) { latestSurface_ = std::move(surface); }
  void noteConfiguration(std::optional<SimulatorDisplayConfiguration> configuration) {
    displayConfiguration_ = std::move(configuration);
  }
  const IOSurfaceRef& latestSurface() const { return latestSurface_; }
  const std::optional<SimulatorDisplayConfiguration>& displayConfiguration() const { return displayConfiguration_; }

  // The way the interface is turned in the buffer's picture: as the surface says it was drawn, else
  // as the display whose surface has the buffer's size reports it. A turn reaches the display's
  // reports and the drawing at different moments; only the drawing's own word fits its pixels.
  SimulatorDisplayRotation rotationOf(const vnp::cv::PixelBuffer& pixelBuffer) const;
  // The mounted surface says it was drawn at another turn than frames are composited at.
  bool drawnAtAnotherRotation(SimulatorDisplayRotation compositedRotation) const;
  // The buffer's size turned upright, and its format.
  static VideoFrameSource uprightSource(const vnp::cv::PixelBuffer& pixelBuffer, SimulatorDisplayRotation rotation);
  // Whether the newest surface is the mounted one, unchanged in size, format and in the rotation
  // frames are composited with.
  bool showsLatestSurface(SimulatorDisplayRotation compositedRotation) const;

  // The canvas a fixed policy keeps whatever surface is mounted, or null.
  const VideoFrameSource* fixedCanvas() const;
  bool followsSurface() const { return std::holds_alternative<CanvasPolicy::FollowsSurface>(canvasPolicy_.value()); }
  // The fixed canvas, else the mounted source.
  std::optional<VideoFrameSource> canvas() const;
  void adopt(std::shared_ptr<vnp::cv::PixelBuffer> pixelBuffer, std::map<std::string, std::string> attributes,
             const VideoFrameSource& source, const VideoFrameSource& canvas);
  // At the stop; the pixel buffer stays for screenshots.
  void forgetDisplay();

  const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer() const { return pixelBuffer_; }
  const std::optional<VideoFrameSource>& mountedSource() const { return mountedSource_; }

  // The mounted surface's content-change counter.
  std::optional<std::uint32_t> seed() const;
  // A read of the mounted surface begun between two drawings; nothing while a drawing is under way
  // or nothing is mounted. What the read learns of the surface afterwards (its drawn turn) fits the
  // pixels of a whole read.
  std::optional<SurfaceRead> beginRead();
  // Whether a read copies the surface before anything else reads it: drawings have lately begun
  // during reads often enough that reading in place would waste more than copying costs.
  bool copiesFirst() const { return overlaps_.copiesFirst(); }
  // A read whose frame is made (or given up): whether it tore, or would have torn in place, for the
  // choice of the next reads.
  void noteRead(const SurfaceRead& read);
  void noteFrameRendered() { presentedSurfaceSeed_ = seed(); }
  // Nothing was drawn into the surface since the last rendered frame, so it is not half drawn.
  bool showsRenderedFrame() const;

 private:
  std::optional<SimulatorDisplayRotation> reportedRotationOf(const vnp::cv::PixelBuffer& pixelBuffer) const;

  IOSurfaceRef latestSurface_;
  std::optional<SimulatorDisplayConfiguration> displayConfiguration_;
  std::shared_ptr<vnp::cv::PixelBuffer> pixelBuffer_;
  std::optional<std::map<std::string, std::string>> pixelBufferAttributes_;
  std::optional<VideoFrameSource> mountedSource_;
  CanvasPolicy canvasPolicy_;
  std::optional<std::uint32_t> presentedSurfaceSeed_;
  SurfaceCopyPool copies_;
  ReadOverlapRate overlaps_;
};

}  // namespace vn
