// The memory of a surface's copies, one block kept for the next copy: a fresh allocation is zeroed
// and faulted in page by page, which on a busy machine outlasts the copy itself. A copy's block
// comes back when the last holder of the copy lets it go, on whatever thread that is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vnbase/threading/Mutex.h"

namespace vn {

class SurfaceCopyPool {
 public:
  // A block of that size: the kept one when it has that size and nothing holds it, else a fresh one.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

 private:
  struct Slot {
    vnbase::Mutex lock;
    std::unique_ptr<std::vector<std::uint8_t>> kept VN_GUARDED_BY(lock);
  };
  const std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace vn
