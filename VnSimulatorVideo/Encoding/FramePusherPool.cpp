/*
 * Moves spare pushers in and out of the map, so a pusher that is handed out no longer belongs to
 * the pool.
 */
#include "VnSimulatorVideo/Encoding/FramePusherPool.h"

namespace vn {

std::shared_ptr<FramePusher> FramePusherPool::take(const VideoFrameSource& source) {
  auto it = pushers.find(source);
  if (it == pushers.end()) return nullptr;
  std::shared_ptr<FramePusher> pusher = std::move(it->second);
  pushers.erase(it);
  return pusher;
}

std::shared_ptr<FramePusher> FramePusherPool::insert(const VideoFrameSource& source,
                                                     std::shared_ptr<FramePusher> pusher) {
  // The old entry must go first: emplace leaves an existing key's value in place.
  std::shared_ptr<FramePusher> displaced = take(source);
  pushers.emplace(source, std::move(pusher));
  return displaced;
}

}  // namespace vn
