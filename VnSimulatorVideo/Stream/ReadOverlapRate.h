// How often a drawing begins while a frame of the surface is read and made, over the last dozen
// or so frames. Reading where the surface lies costs nothing until a drawing overlaps the read,
// which wastes a whole composition and encoding; a copy costs about a tenth of one, every frame.
// So reads copy first only while about one in five or more would tear.
#pragma once

namespace vn {

class ReadOverlapRate {
 public:
  // Whether a drawing had begun when a read's verdict was due, read in place or from a copy.
  void note(bool overlapped) { rate_ += ((overlapped ? 1.0 : 0.0) - rate_) / kFrames; }
  bool copiesFirst() const { return rate_ > kCopyAbove; }

 private:
  // The weight of one read: overlaps on every read are seen after two, and a quiet surface is read
  // in place again a dozen reads after they stop.
  static constexpr double kFrames = 8;
  static constexpr double kCopyAbove = 1.0 / 5;
  double rate_ = 0;
};

}  // namespace vn
