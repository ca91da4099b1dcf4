#include "VnSimulatorVideo/Stream/SurfaceCopyPool.h"

namespace vn {

std::shared_ptr<std::vector<std::uint8_t>> SurfaceCopyPool::take(std::size_t size) {
  std::unique_ptr<std::vector<std::uint8_t>> block;
  {
    vnbase::MutexLock hold(slot_->lock);
    block = std::move(slot_->kept);
  }
  if (!block || block->size() != size) block = std::make_unique<std::vector<std::uint8_t>>(size);
  // The slot's lock orders the last reads of a returned block before the next copy's writes.
  return std::shared_ptr<std::vector<std::uint8_t>>(
      block.release(), [slot = std::weak_ptr<Slot>(slot_)](std::vector<std::uint8_t>* returned) {
        std::unique_ptr<std::vector<std::uint8_t>> owned(returned);
        if (const std::shared_ptr<Slot> kept = slot.lock()) {
          vnbase::MutexLock hold(kept->lock);
          if (!kept->kept) kept->kept = std::move(owned);
        }
      });
}

}  // namespace vn
