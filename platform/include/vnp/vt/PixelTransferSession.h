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
  // Stand-in only: into an unlocked BT.601 '420v' buffer of the source's size (odd sides rounded
  // up) the conversion is left pending (cv::PendingConversion), drawn from the source's pixels as
  // they are at the destination's first lock or drawPendingConversion().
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
