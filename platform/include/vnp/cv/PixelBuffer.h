// An image in memory: BGRA pixels, rows possibly padded beyond four bytes per pixel. The base
// address is readable only between a lock and its unlock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vnp/cf/Value.h"

namespace vnp::cv {

using Return = std::int32_t;
using OSType = std::uint32_t;

inline constexpr Return kReturnSuccess = 0;
inline constexpr Return kReturnInvalidArgument = -6661;
inline constexpr Return kReturnInvalidPixelFormat = -6680;
inline constexpr Return kReturnUnsupported = -6684;

inline constexpr OSType kPixelFormatType_32BGRA = 0x42475241;  // 'BGRA'

inline constexpr std::uint64_t kPixelBufferLock_ReadOnly = 1;

// Creation attribute: rows are padded to a multiple of this many bytes (an integer).
inline constexpr const char* kPixelBufferBytesPerRowAlignmentKey = "BytesPerRowAlignment";

class PixelBuffer {
 public:
  // A zero-filled buffer on the heap. Only BGRA is supported.
  static Return create(std::size_t width, std::size_t height, OSType pixelFormat, const cf::Dict* attributes,
                       std::shared_ptr<PixelBuffer>* out);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  OSType pixelFormatType() const { return pixelFormat_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::size_t dataSize() const { return pixels_.size(); }

  Return lockBaseAddress(std::uint64_t lockFlags);
  // Fails with kReturnInvalidArgument when the buffer is not locked.
  Return unlockBaseAddress(std::uint64_t lockFlags);
  // Null unless the buffer is locked.
  std::uint8_t* baseAddress();
  bool isLocked() const { return lockCount_.load() > 0; }

 private:
  PixelBuffer() = default;

  std::size_t width_ = 0;
  std::size_t height_ = 0;
  OSType pixelFormat_ = 0;
  std::size_t bytesPerRow_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::atomic<int> lockCount_{0};
};

}  // namespace vnp::cv
