// Scales pixel buffers and converts them between formats.
#pragma once

#include <memory>

#include "vnp/cf/Value.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/vt/Base.h"

namespace vnp::vt {

class PixelTransferSession {
 public:
  static OSStatus create(std::shared_ptr<PixelTransferSession>* out);

  // The three destination colour keys; other keys fail with kPropertyNotSupportedErr.
  OSStatus setProperties(const cf::Dict& properties);
  // Scales the source to the destination's size and converts it to the destination's format: BGRA to
  // BGRA or to '420v' (BT.601 video range, or BT.709 when the destination matrix says so). Other
  // formats give kPixelTransferNotSupportedErr.
  // Once the call returns the destination's first lock shows the converted source; the pixels
  // are those the source holds at that lock at the latest.
  OSStatus transferImage(cv::PixelBuffer& source, cv::PixelBuffer& destination);
  void invalidate();

  struct Scratch;

 private:
  PixelTransferSession();

  bool bt709_ = false;
  bool invalid_ = false;
  std::shared_ptr<Scratch> scratch_;
};

}  // namespace vnp::vt
