/*
 * Judges a read by comparing the surface's current seed with the one noted when the read began: a
 * difference means a drawing began meanwhile. A copy is checked before and after the pixels are
 * taken, then becomes the frame, and from then on whole() holds whatever is drawn. The first
 * verdict is kept, later ones do not replace it.
 */
#include "VnSimulatorVideo/Stream/SurfaceRead.h"

#include <atomic>
#include <cstring>

namespace vn {

namespace cv = vnp::cv;

SurfaceRead::SurfaceRead(std::shared_ptr<cv::PixelBuffer> surface, std::uint32_t seed, SurfaceCopyPool& copies)
    : surface_(std::move(surface)), seed_(seed), copies_(&copies), frame_(surface_) {}

bool SurfaceRead::whole() const {
  if (!live()) return true;
  const bool drawn = overlapped();
  if (!overlappedWhenJudged_) overlappedWhenJudged_ = drawn;
  return !drawn;
}

bool SurfaceRead::overlapped() const {
  // Keeps the pixel loads made before this point from moving past the seed load, or a tear could
  // go unseen.
  std::atomic_thread_fence(std::memory_order_acquire);
  return surface_->ioSurface()->seed() != seed_;
}

bool SurfaceRead::copy() {
  if (!live()) return true;
  std::shared_ptr<std::vector<std::uint8_t>> memory = copies_->take(surface_->dataSize());
  // A fresh block takes a while: a drawing begun meanwhile spares the copy.
  if (overlapped()) return tornCopy();
  copyLivePixels(*surface_, memory->data());
  if (overlapped()) return tornCopy();
  std::shared_ptr<cv::PixelBuffer> copy;
  // Fetched before the call, whose arguments move memory away in no fixed order. If wrapping
  // fails, no verdict is set, as nothing tore.
  std::uint8_t* base = memory->data();
  if (cv::PixelBuffer::createWithBytes(surface_->width(), surface_->height(), surface_->pixelFormatType(), base,
                                       surface_->bytesPerRow(), std::move(memory), &copy) != cv::kReturnSuccess ||
      !copy) {
    return false;
  }
  frame_ = std::move(copy);
  return true;
}

bool SurfaceRead::tornCopy() {
  overlappedWhenJudged_ = true;
  return false;
}

void SurfaceRead::settle() {
  if (!overlappedWhenJudged_) overlappedWhenJudged_ = overlapped();
}

bool SurfaceRead::overlappedWhenJudged() const { return overlappedWhenJudged_.value_or(overlapped()); }

void SurfaceRead::copyLivePixels(cv::PixelBuffer& surface, std::uint8_t* into) {
  surface.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  std::memcpy(into, surface.baseAddress(), surface.dataSize());
  surface.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
}

}  // namespace vn
