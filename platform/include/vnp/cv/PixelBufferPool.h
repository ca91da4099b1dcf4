// A pool of pixel buffers of one size and format. A buffer's memory goes back to the pool when the
// buffer's last user lets it go; the pool keeps a few of them for reuse and refuses to have more than
// its allocation threshold alive at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/cf/Value.h"
#include "vnp/cv/PixelBuffer.h"

namespace vnp::cv {

// Pool attributes.
inline constexpr const char* kPixelBufferPoolMinimumBufferCountKey = "MinimumBufferCount";
inline constexpr const char* kPixelBufferPoolAllocationThresholdKey = "AllocationThreshold";

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  // The buffer attributes need width, height and pixel format (integers). Without a minimum the
  // pool keeps no spare memory; without a threshold it refuses nothing.
  static Return create(const cf::Dict* poolAttributes, const cf::Dict& pixelBufferAttributes,
                       std::shared_ptr<PixelBufferPool>* out);

  // A buffer of the pool's shape; its contents are whatever the memory last held.
  // kReturnWouldExceedAllocationThreshold when the threshold's worth of buffers is alive.
  Return createPixelBuffer(std::shared_ptr<PixelBuffer>* out);

  const cf::Dict& pixelBufferAttributes() const { return pixelBufferAttributes_; }
  std::size_t liveBufferCount() const;

 private:
  PixelBufferPool() = default;
  void giveBack(std::uint8_t* memory);

  cf::Dict pixelBufferAttributes_;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  OSType pixelFormat_ = 0;
  std::size_t minimumBufferCount_ = 0;
  std::size_t allocationThreshold_ = 0;  // 0: none

  mutable vnbase::Mutex mutex_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_ VN_GUARDED_BY(mutex_);
  std::size_t live_ VN_GUARDED_BY(mutex_) = 0;
};

}  // namespace vnp::cv
