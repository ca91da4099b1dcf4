/*
 * Hands out pixel buffers of one fixed shape and recycles their memory. Creating a buffer takes a
 * spare block or allocates a new one, and attaches an owner whose deleter brings the block back
 * through giveBack once the last reference goes. If the pool has been destroyed by then, the
 * deleter frees the block itself. The mutex guards the live count and the spare list.
 */
#include "vnp/cv/PixelBufferPool.h"

#include <new>

#include "vnbase/threading/Mutex.h"

namespace vnp::cv {

namespace {

// The non-negative integer under `key`, or `fallback` when absent; false when of the wrong type.
bool readCount(const cf::Dict* dict, const char* key, std::int64_t fallback, std::int64_t* out) {
  *out = fallback;
  if (dict == nullptr) return true;
  auto it = dict->find(key);
  if (it == dict->end()) return true;
  const auto* value = it->second.get<std::int64_t>();
  // A negative count is refused as well, with *out left at the fallback.
  if (value == nullptr || *value < 0) return false;
  *out = *value;
  return true;
}

}  // namespace

Return PixelBufferPool::create(const cf::Dict* poolAttributes, const cf::Dict& pixelBufferAttributes,
                               std::shared_ptr<PixelBufferPool>* out) {
  if (out == nullptr) return kReturnInvalidArgument;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t format = 0;
  std::int64_t minimum = 0;
  std::int64_t threshold = 0;
  // A missing width or height reads as 0, which the shape check below refuses. A missing threshold
  // of 0 means no limit, and a missing minimum of 0 means no block is kept.
  if (!readCount(&pixelBufferAttributes, kPixelBufferWidthKey, 0, &width) ||
      !readCount(&pixelBufferAttributes, kPixelBufferHeightKey, 0, &height) ||
      !readCount(&pixelBufferAttributes, kPixelBufferPixelFormatTypeKey, 0, &format) ||
      !readCount(poolAttributes, kPixelBufferPoolMinimumBufferCountKey, 0, &minimum) ||
      !readCount(poolAttributes, kPixelBufferPoolAllocationThresholdKey, 0, &threshold)) {
    return kReturnInvalidArgument;
  }
  std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool());
  // Checks the shape once, so that every later buffer can be made.
  PixelBuffer probe;
  Return status = probe.shape(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                              static_cast<OSType>(format), &pixelBufferAttributes);
  if (status != kReturnSuccess) return status;
  pool->pixelBufferAttributes_ = pixelBufferAttributes;
  pool->width_ = static_cast<std::size_t>(width);
  pool->height_ = static_cast<std::size_t>(height);
  pool->pixelFormat_ = static_cast<OSType>(format);
  pool->minimumBufferCount_ = static_cast<std::size_t>(minimum);
  pool->allocationThreshold_ = static_cast<std::size_t>(threshold);
  *out = std::move(pool);
  return kReturnSuccess;
}

Return PixelBufferPool::createPixelBuffer(std::shared_ptr<PixelBuffer>* out) {
  if (out == nullptr) return kReturnInvalidArgument;
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  if (Return status = buffer->shape(width_, height_, pixelFormat_, &pixelBufferAttributes_); status != kReturnSuccess) {
    return status;
  }
  std::unique_ptr<std::uint8_t[]> memory;
  {
    vnbase::MutexLock lock(mutex_);
    if (allocationThreshold_ > 0 && live_ >= allocationThreshold_) return kReturnWouldExceedAllocationThreshold;
    // Any spare fits, because the shape never changes. It still holds its earlier pixels; only
    // newly allocated blocks are zeroed.
    if (!spare_.empty()) {
      memory = std::move(spare_.back());
      spare_.pop_back();
    }
    // Counted before the allocation, which happens outside the lock, so that concurrent callers
    // can't pass the threshold together.
    ++live_;
  }
  if (!memory) {
    memory.reset(new (std::nothrow) std::uint8_t[buffer->dataSize_]());
    if (!memory) {
      // Gives back the place reserved above, or the failure would use up the threshold for good.
      vnbase::MutexLock lock(mutex_);
      --live_;
      return kReturnAllocationFailed;
    }
  }
  buffer->memory_ = memory.get();
  // A weak reference, so outstanding buffers don't keep the pool alive.
  std::weak_ptr<PixelBufferPool> pool = weak_from_this();
  buffer->memoryOwner_ = std::shared_ptr<std::uint8_t>(memory.release(), [pool](std::uint8_t* bytes) {
    if (auto owner = pool.lock()) {
      owner->giveBack(bytes);
    } else {
      delete[] bytes;
    }
  });
  *out = std::move(buffer);
  return kReturnSuccess;
}

void PixelBufferPool::giveBack(std::uint8_t* memory) {
  // Declared before the lock and so destroyed after it: a surplus block is freed once the mutex is
  // released.
  std::unique_ptr<std::uint8_t[]> owned(memory);
  vnbase::MutexLock lock(mutex_);
  --live_;
  // With a minimum of 2 and two spares already held, a third returned block is freed.
  if (spare_.size() < minimumBufferCount_) spare_.push_back(std::move(owned));
}

std::size_t PixelBufferPool::liveBufferCount() const {
  vnbase::MutexLock lock(mutex_);
  // Spare blocks aren't counted, only those handed out or being allocated.
  return live_;
}

}  // namespace vnp::cv
