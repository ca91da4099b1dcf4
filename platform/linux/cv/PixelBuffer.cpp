/*
 * Creates pixel buffers over memory of their own, a caller's bytes or a surface's pixels, and
 * controls access to them with read and write locks. The creation paths run shape first to check
 * the size and lay out the planes, then attach the memory together with its owner. A conversion
 * left pending on a buffer is drawn by the next lock of either kind. Base addresses are handed out
 * only while the buffer is locked, so pixels have to be reached by locking first.
 */
#include "vnp/cv/PixelBuffer.h"

#include <new>

#include "PendingConversion.h"
#include "vnbase/threading/Mutex.h"

namespace vnp::cv {

PixelBuffer::~PixelBuffer() = default;

// Works out the geometry without allocating anything. A refusal after the first checks leaves the
// size and format fields already changed, so callers drop a buffer whose shape failed.
Return PixelBuffer::shape(std::size_t width, std::size_t height, OSType pixelFormat, const cf::Dict* attributes) {
  if (width == 0 || height == 0 || width > kMaximumPixelBufferDimension || height > kMaximumPixelBufferDimension) {
    return kReturnInvalidArgument;
  }
  std::size_t alignment = 1;
  if (attributes != nullptr) {
    if (auto it = attributes->find(kPixelBufferBytesPerRowAlignmentKey); it != attributes->end()) {
      const auto* value = it->second.get<std::int64_t>();
      if (value == nullptr || *value <= 0 || *value > 4096) return kReturnInvalidArgument;
      alignment = static_cast<std::size_t>(*value);
    }
  }
  // Rounds up to a multiple of the alignment, which needn't be a power of two: 20 bytes at
  // alignment 16 give 35 / 16 * 16 = 32.
  auto aligned = [alignment](std::size_t bytes) { return (bytes + alignment - 1) / alignment * alignment; };
  width_ = width;
  height_ = height;
  pixelFormat_ = pixelFormat;
  if (pixelFormat == kPixelFormatType_32BGRA) {
    // BGRA counts as non-planar: its geometry sits in planes_[0], but with a count of 0 the
    // per-plane getters answer 0 or null.
    planeCount_ = 0;
    planes_[0] = Plane{width, height, aligned(width * 4), 0};
    dataSize_ = planes_[0].bytesPerRow * height;
    return kReturnSuccess;
  }
  if (pixelFormat == kPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
    // 4:2:0 chroma needs whole pairs of pixels: the platform refuses odd sizes rather than round them.
    if (width % 2 != 0 || height % 2 != 0) return kReturnInvalidArgument;
    planeCount_ = 2;
    planes_[0] = Plane{width, height, aligned(width), 0};
    const std::size_t lumaSize = planes_[0].bytesPerRow * height;
    // A chroma row holds width / 2 pairs of two bytes, so it is as long as a luma row. Unpadded
    // 640x480 takes 307200 bytes of luma and 640 * 240 = 153600 of chroma, 460800 in all.
    planes_[1] = Plane{width / 2, height / 2, aligned(width), lumaSize};
    dataSize_ = lumaSize + planes_[1].bytesPerRow * (height / 2);
    return kReturnSuccess;
  }
  return kReturnInvalidPixelFormat;
}

Return PixelBuffer::create(std::size_t width, std::size_t height, OSType pixelFormat, const cf::Dict* attributes,
                           std::shared_ptr<PixelBuffer>* out) {
  if (out == nullptr) return kReturnInvalidArgument;
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  if (Return status = buffer->shape(width, height, pixelFormat, attributes); status != kReturnSuccess) return status;
  // The trailing parentheses zero the pixels, and nothrow turns a failed pixel allocation into a
  // return code.
  std::shared_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[buffer->dataSize_]());
  if (!memory) return kReturnAllocationFailed;
  buffer->memory_ = memory.get();
  buffer->memoryOwner_ = std::move(memory);
  *out = std::move(buffer);
  return kReturnSuccess;
}

// Wraps memory without copying it. The caller must supply bytesPerRow * height bytes, and owner
// has to keep them alive as long as the buffer.
Return PixelBuffer::createWithBytes(std::size_t width, std::size_t height, OSType pixelFormat,
                                    std::uint8_t* baseAddress, std::size_t bytesPerRow, std::shared_ptr<void> owner,
                                    std::shared_ptr<PixelBuffer>* out) {
  if (out == nullptr || baseAddress == nullptr) return kReturnInvalidArgument;
  if (pixelFormat != kPixelFormatType_32BGRA) return kReturnInvalidPixelFormat;
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  if (Return status = buffer->shape(width, height, pixelFormat, nullptr); status != kReturnSuccess) return status;
  if (bytesPerRow < width * 4) return kReturnInvalidArgument;
  // The caller's stride replaces the tight one that shape computed.
  buffer->planes_[0].bytesPerRow = bytesPerRow;
  buffer->dataSize_ = bytesPerRow * height;
  buffer->memory_ = baseAddress;
  buffer->memoryOwner_ = std::move(owner);
  *out = std::move(buffer);
  return kReturnSuccess;
}

Return PixelBuffer::createWithIOSurface(const std::shared_ptr<iosurface::Surface>& surface,
                                        std::shared_ptr<PixelBuffer>* out) {
  if (out == nullptr || !surface || surface->baseAddress() == nullptr) return kReturnInvalidArgument;
  if (surface->pixelFormat() != kPixelFormatType_32BGRA) return kReturnInvalidPixelFormat;
  // The surface's memory is only ever read through the buffer: a received surface is mapped
  // read-only, and every writer of the platform writes into buffers of its own.
  auto* pixels = const_cast<std::uint8_t*>(surface->baseAddress());
  // The surface is passed as the owner too, so its pixels outlive the buffer.
  Return status = createWithBytes(surface->width(), surface->height(), kPixelFormatType_32BGRA, pixels,
                                  surface->bytesPerRow(), surface, out);
  if (status == kReturnSuccess) (*out)->surface_ = surface;
  return status;
}

std::size_t PixelBuffer::widthOfPlane(std::size_t plane) const {
  return plane < planeCount_ ? planes_[plane].width : 0;
}

std::size_t PixelBuffer::heightOfPlane(std::size_t plane) const {
  return plane < planeCount_ ? planes_[plane].height : 0;
}

std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
  return plane < planeCount_ ? planes_[plane].bytesPerRow : 0;
}

void PixelBuffer::extendedPixels(std::size_t* left, std::size_t* right, std::size_t* top, std::size_t* bottom) const {
  for (std::size_t* edge : {left, right, top, bottom}) {
    if (edge != nullptr) *edge = 0;
  }
}

// Waits only for locks of the other kind: readers share with readers, and write locks don't
// exclude each other. A thread has to release its read lock before asking for a write lock, or it
// waits for itself.
Return PixelBuffer::lockBaseAddress(std::uint64_t lockFlags) {
  vnbase::MutexLock lock(lockMutex_);
  if (lockFlags & kPixelBufferLock_ReadOnly) {
    while (!(writeLocks_ == 0)) lockReleased_.wait(lock);
    ++readLocks_;
  } else {
    while (!(readLocks_ == 0)) lockReleased_.wait(lock);
    ++writeLocks_;
  }
  lockCount_.fetch_add(1);
  // Drawn under the lock's mutex: a second reader waits for the picture.
  if (pendingConversion_) {
    // Moving the conversion out first makes it draw once and keeps its source pixels alive during
    // the call. The draw runs with lockMutex_ held, so it must not wait for another thread to lock
    // or unlock this buffer.
    const std::shared_ptr<const PendingConversion> conversion = std::move(pendingConversion_);
    pendingConversion_.reset();
    conversion->draw(*conversion, *this);
  }
  return kReturnSuccess;
}

Return PixelBuffer::unlockBaseAddress(std::uint64_t lockFlags) {
  vnbase::MutexLock lock(lockMutex_);
  const bool readOnly = (lockFlags & kPixelBufferLock_ReadOnly) != 0;
  // The flags must name the same kind of lock as was taken: a read-only unlock of a write lock
  // finds no reader and is refused.
  int& held = readOnly ? readLocks_ : writeLocks_;
  if (held == 0) return kReturnInvalidArgument;
  --held;
  lockCount_.fetch_sub(1);
  // Only the last lock of a kind can let the other kind in, and several waiters may then proceed
  // together.
  if (held == 0) lockReleased_.notifyAll();
  return kReturnSuccess;
}

void PendingConversion::defer(PixelBuffer& buffer, std::shared_ptr<const PendingConversion> conversion) {
  vnbase::MutexLock lock(buffer.lockMutex_);
  // Replaces a conversion that hasn't been drawn yet; passing null cancels it.
  buffer.pendingConversion_ = std::move(conversion);
}

std::shared_ptr<const PendingConversion> PendingConversion::of(const PixelBuffer& buffer) {
  vnbase::MutexLock lock(buffer.lockMutex_);
  // The conversion stays pending, so a later lock still draws it.
  return buffer.pendingConversion_;
}

void PendingConversion::drawNow(PixelBuffer& buffer) {
  // A read-only lock is enough, since either kind triggers the draw, though it still waits for
  // writers.
  buffer.lockBaseAddress(kPixelBufferLock_ReadOnly);
  buffer.unlockBaseAddress(kPixelBufferLock_ReadOnly);
}

std::uint8_t* PixelBuffer::baseAddress() { return isLocked() ? memory_ : nullptr; }

std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) {
  // A non-planar buffer gives null here even while locked; baseAddress serves it instead.
  if (!isLocked() || plane >= planeCount_) return nullptr;
  return memory_ + planes_[plane].offset;
}

}  // namespace vnp::cv
