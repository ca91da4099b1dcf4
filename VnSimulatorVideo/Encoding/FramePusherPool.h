// The stream's spare frame pushers, at most one per source.
#pragma once

#include <memory>
#include <unordered_map>

#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"

namespace vn {

struct FramePusherPool {
  std::unordered_map<VideoFrameSource, std::shared_ptr<FramePusher>> pushers;

  // Removes and returns the pusher for the source, or null.
  std::shared_ptr<FramePusher> take(const VideoFrameSource& source);
  // Files the pusher under the source and returns the one it displaces, or null.
  std::shared_ptr<FramePusher> insert(const VideoFrameSource& source, std::shared_ptr<FramePusher> pusher);
  bool contains(const VideoFrameSource& source) const { return pushers.contains(source); }
};

}  // namespace vn
