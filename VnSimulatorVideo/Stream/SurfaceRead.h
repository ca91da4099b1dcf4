// One read of the mounted surface while the simulator draws into it, seqlock style: begun between
// two drawings (at an even seed), and whole only when no drawing began before the read was done.
// The frame is the surface where it lies, read by whoever takes the frame, or a copy of it, checked
// once taken: a copy fits between two drawings where a composition or an encoding may not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnSimulatorVideo/Encoding/FrameReadVerdict.h"
#include "VnSimulatorVideo/Stream/SurfaceCopyPool.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn {

class SurfaceRead final : public FrameReadVerdict {
 public:
  // Of a buffer that wraps a surface, at a seed read before anything else of the surface.
  SurfaceRead(std::shared_ptr<vnp::cv::PixelBuffer> surface, std::uint32_t seed, SurfaceCopyPool& copies);

  // The pixels to read: the surface, or its copy.
  const std::shared_ptr<vnp::cv::PixelBuffer>& frame() const { return frame_; }
  bool live() const override { return frame_ == surface_; }
  // Taken after the frame's pixels were read, it is ordered after every load of that read.
  bool whole() const override;
  // Whether a drawing began since the read began, whatever the frame is: asked of a copy where a
  // read in place would have been judged, it tells what reading in place would have cost.
  bool overlapped() const;
  // The frame becomes a copy of the surface, in memory of its own; false, the frame left as it was,
  // when a drawing began before the copy was done.
  bool copy();
  // The frame's pixels are all read now (into a buffer of their own): the verdict falls due.
  void settle();
  // Whether a drawing had begun when the read's verdict fell due: when its copy failed, when it was
  // settled, when whoever read it in place first judged it, else now (a copy once its reader is
  // done, as late as an encoder that reads while it encodes would judge it). What the read policy
  // weighs.
  bool overlappedWhenJudged() const;

 private:
  // The one read of the surface that is no one else's: the other readers are the encoders and the
  // compositor, which read the frame they are given.
  static void copyLivePixels(vnp::cv::PixelBuffer& surface, std::uint8_t* into);
  bool tornCopy();

  std::shared_ptr<vnp::cv::PixelBuffer> surface_;
  std::uint32_t seed_;
  SurfaceCopyPool* copies_;
  std::shared_ptr<vnp::cv::PixelBuffer> frame_;
  // Set by the first verdict; whole() is const to the frame's readers, who only ask.
  mutable std::optional<bool> overlappedWhenJudged_;
};

}  // namespace vn
