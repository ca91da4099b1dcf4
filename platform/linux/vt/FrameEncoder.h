// What a compression session asks of the encoder of one codec. The session owns the encoder and
// calls it from one thread at a time: properties on the caller's, frames on its output thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/cv/PendingConversion.h"
#include "vnp/cf/Value.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/cm/Time.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/vt/Base.h"

namespace vnp::vt {

// What one submission gives back: its own status (non-zero: the frame was not taken) and the samples
// that came out meanwhile, one per frame, oldest frame first. A sample may be null: that frame gave
// no bytes. An encoder that holds frames back returns fewer samples than it took frames.
struct EncodedFrames {
  OSStatus status = 0;
  std::vector<std::shared_ptr<cm::SampleBuffer>> samples;
};

class FrameEncoder {
 public:
  virtual ~FrameEncoder();
  // kPropertyNotSupportedErr for a key the encoder does not know, kParameterErr for a value of the
  // wrong type; applies nothing.
  virtual OSStatus checkProperty(const std::string& key, const cf::Value& value) const = 0;
  virtual void applyProperty(const std::string& key, const cf::Value& value) = 0;
  virtual OSStatus prepare() = 0;
  // Whether frames of this format go to encode() as they are; others are converted to '420v'.
  virtual bool accepts(cv::OSType pixelFormat) const = 0;
  // The frame has the session's size and '420v' or BGRA format; its base address is locked.
  virtual EncodedFrames encode(cv::PixelBuffer& frame, cm::Time presentationTimeStamp, cm::Time duration,
                               bool forceKeyFrame) = 0;
  // Whether the encoder takes a '420v' frame of the session's size whose conversion is pending as
  // that conversion, reading its pixels as it goes instead of the drawn frame.
  virtual bool encodesPendingConversions() const { return false; }
  virtual EncodedFrames encode(const cv::PendingConversion&, cm::Time, cm::Time, bool) { return {kParameterErr, {}}; }
  // The samples of every frame still held back, oldest first; the frame after starts afresh with a
  // key frame. Frames the encoder chose to skip have no sample here.
  virtual std::vector<std::shared_ptr<cm::SampleBuffer>> flush() { return {}; }
};

// A property value that is a number (integer or not), as a double.
const double* numberValue(const cf::Value& value, double* storage);

std::unique_ptr<FrameEncoder> makeJPEGEncoder(int width, int height);

}  // namespace vnp::vt
