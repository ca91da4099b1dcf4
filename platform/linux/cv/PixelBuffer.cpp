#include "vnp/cv/PixelBuffer.h"

namespace vnp::cv {

Return PixelBuffer::create(std::size_t width, std::size_t height, OSType pixelFormat, const cf::Dict* attributes,
                           std::shared_ptr<PixelBuffer>* out) {
  if (out == nullptr || width == 0 || height == 0 || width > 65536 || height > 65536) return kReturnInvalidArgument;
  if (pixelFormat != kPixelFormatType_32BGRA) return kReturnInvalidPixelFormat;
  std::size_t bytesPerRow = width * 4;
  if (attributes != nullptr) {
    if (auto it = attributes->find(kPixelBufferBytesPerRowAlignmentKey); it != attributes->end()) {
      const auto* alignment = it->second.get<std::int64_t>();
      if (alignment == nullptr || *alignment <= 0 || *alignment > 4096) return kReturnInvalidArgument;
      auto step = static_cast<std::size_t>(*alignment);
      bytesPerRow = (bytesPerRow + step - 1) / step * step;
    }
  }
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->pixelFormat_ = pixelFormat;
  buffer->bytesPerRow_ = bytesPerRow;
  buffer->pixels_.assign(bytesPerRow * height, 0);
  *out = std::move(buffer);
  return kReturnSuccess;
}

Return PixelBuffer::lockBaseAddress(std::uint64_t) {
  lockCount_.fetch_add(1);
  return kReturnSuccess;
}

Return PixelBuffer::unlockBaseAddress(std::uint64_t) {
  int count = lockCount_.load();
  while (count > 0) {
    if (lockCount_.compare_exchange_weak(count, count - 1)) return kReturnSuccess;
  }
  return kReturnInvalidArgument;
}

std::uint8_t* PixelBuffer::baseAddress() { return isLocked() ? pixels_.data() : nullptr; }

}  // namespace vnp::cv
