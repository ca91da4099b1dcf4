// An image in memory: BGRA pixels, or '420v' luma and interleaved chroma planes, rows possibly
// padded. The memory is the buffer's own, or lent to it (another buffer's, a surface's) and kept
// alive with it. The base address is readable only between a lock and its unlock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vnbase/threading/ConditionVariable.h"
#include "vnp/cf/Value.h"
#include "vnp/iosurface/Surface.h"

namespace vnp::cv {

using Return = std::int32_t;
using OSType = std::uint32_t;

inline constexpr Return kReturnSuccess = 0;
inline constexpr Return kReturnInvalidArgument = -6661;
inline constexpr Return kReturnAllocationFailed = -6662;
inline constexpr Return kReturnInvalidPixelFormat = -6680;
inline constexpr Return kReturnUnsupported = -6684;
inline constexpr Return kReturnWouldExceedAllocationThreshold = -6689;

inline constexpr OSType kPixelFormatType_32BGRA = 0x42475241;                        // 'BGRA'
inline constexpr OSType kPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076;  // '420v'

inline constexpr std::uint64_t kPixelBufferLock_ReadOnly = 1;

// Creation attributes.
inline constexpr const char* kPixelBufferWidthKey = "Width";
inline constexpr const char* kPixelBufferHeightKey = "Height";
inline constexpr const char* kPixelBufferPixelFormatTypeKey = "PixelFormatType";
// Present (a dictionary): the buffer is backed by a surface of its own.
inline constexpr const char* kPixelBufferIOSurfacePropertiesKey = "IOSurfaceProperties";
// Rows are padded to a multiple of this many bytes (an integer).
inline constexpr const char* kPixelBufferBytesPerRowAlignmentKey = "BytesPerRowAlignment";

// The largest width or height a buffer may have.
inline constexpr std::size_t kMaximumPixelBufferDimension = 16384;

// A transfer the backend may leave to be drawn at the buffer's first lock.
struct PendingConversion;

class PixelBuffer {
 public:
  // A zero-filled buffer of its own memory, BGRA or '420v'. Sizes of a 4:2:0 buffer must be even.
  static Return create(std::size_t width, std::size_t height, OSType pixelFormat, const cf::Dict* attributes,
                       std::shared_ptr<PixelBuffer>* out);
  // A BGRA buffer over memory it does not own; `owner` keeps that memory alive as long as the buffer
  // lives. The memory must hold bytesPerRow × height bytes.
  static Return createWithBytes(std::size_t width, std::size_t height, OSType pixelFormat, std::uint8_t* baseAddress,
                                std::size_t bytesPerRow, std::shared_ptr<void> owner,
                                std::shared_ptr<PixelBuffer>* out);
  // A BGRA buffer over the surface's own memory, without a copy; the buffer keeps the surface alive.
  // A surface without pixels is refused with kReturnInvalidArgument.
  static Return createWithIOSurface(const std::shared_ptr<iosurface::Surface>& surface,
                                    std::shared_ptr<PixelBuffer>* out);
  virtual ~PixelBuffer();

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  OSType pixelFormatType() const { return pixelFormat_; }
  // Of the first plane for a planar buffer.
  std::size_t bytesPerRow() const { return planes_[0].bytesPerRow; }
  // Every byte of the buffer, planes and row padding included.
  std::size_t dataSize() const { return dataSize_; }
  bool isPlanar() const { return planeCount_ > 0; }
  // 0 for a BGRA buffer, 2 for '420v'.
  std::size_t planeCount() const { return planeCount_; }
  std::size_t widthOfPlane(std::size_t plane) const;
  std::size_t heightOfPlane(std::size_t plane) const;
  std::size_t bytesPerRowOfPlane(std::size_t plane) const;
  // Pixels beyond the picture on each edge; none here.
  void extendedPixels(std::size_t* left, std::size_t* right, std::size_t* top, std::size_t* bottom) const;

  // A lock for writing (flags 0) waits until no read-only lock is held, and a read-only lock waits
  // while a lock for writing is held, so that a reader never sees a picture half written. A lock also
  // has a transfer into the buffer that is still under way finished first: once locked, the buffer's
  // pixels are final and its source has been read.
  Return lockBaseAddress(std::uint64_t lockFlags);
  // Fails with kReturnInvalidArgument when the buffer is not locked.
  Return unlockBaseAddress(std::uint64_t lockFlags);
  // Null unless the buffer is locked.
  std::uint8_t* baseAddress();
  std::uint8_t* baseAddressOfPlane(std::size_t plane);
  bool isLocked() const { return lockCount_.load() > 0; }

  // The surface the buffer wraps, or null.
  const std::shared_ptr<iosurface::Surface>& ioSurface() const { return surface_; }
  // Whatever keeps the memory alive: the buffer's own allocation, a pool's storage, a surface.
  const std::shared_ptr<void>& memoryOwner() const { return memoryOwner_; }

 protected:
  PixelBuffer() = default;

 private:
  struct Plane {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
    std::size_t offset = 0;
  };
  friend class PixelBufferPool;
  friend struct PendingConversion;
  // Sets the geometry of a buffer of that size and format (no memory yet).
  Return shape(std::size_t width, std::size_t height, OSType pixelFormat, const cf::Dict* attributes);

  std::size_t width_ = 0;
  std::size_t height_ = 0;
  OSType pixelFormat_ = 0;
  std::size_t planeCount_ = 0;
  Plane planes_[2];
  std::size_t dataSize_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::shared_ptr<void> memoryOwner_;
  std::shared_ptr<iosurface::Surface> surface_;
  std::atomic<int> lockCount_{0};
  mutable vnbase::Mutex lockMutex_;
  vnbase::ConditionVariable lockReleased_;
  int readLocks_ VN_GUARDED_BY(lockMutex_) = 0;
  int writeLocks_ VN_GUARDED_BY(lockMutex_) = 0;
  std::shared_ptr<const PendingConversion> pendingConversion_ VN_GUARDED_BY(lockMutex_);
};

}  // namespace vnp::cv
