// One push request of a video stream's push loop.
#pragma once

namespace vn {

struct FrameTrigger {
  // Encode the pushed frame as a key frame.
  bool forceKeyFrame = false;
  // The consumer asked at or after the deadline: the loop was late.
  bool overran = false;
  // Nothing new was rendered since the last trigger; only the overlay or a key-frame need asks.
  bool overlayOnly = false;

  bool operator==(const FrameTrigger&) const = default;
};

}  // namespace vn
