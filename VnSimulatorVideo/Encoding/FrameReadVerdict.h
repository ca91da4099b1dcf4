// Whether a frame handed to a pusher was read whole. The simulator draws into its surface while the
// surface is read, so a frame read where it lies is whole only when no drawing began before its
// last pixel was read; a copy or a buffer made from the frame is whole as it is.
#pragma once

namespace vn {

class FrameReadVerdict {
 public:
  // The verdict of a frame nothing draws into.
  static const FrameReadVerdict& settled();

  // Whether something may draw into the frame while it is read, so that whole() can turn false.
  virtual bool live() const = 0;
  // Asked once every pixel of the frame has been read, before anything of it is sent.
  virtual bool whole() const = 0;

 protected:
  ~FrameReadVerdict() = default;
};

}  // namespace vn
