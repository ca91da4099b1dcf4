// What a compression session asks of the encoder of one codec. The session owns the encoder and
// calls it from one thread at a time: properties on the caller's, frames on its output thread.
#pragma once

#include <memory>
#include <string>

#include "vnp/cf/Value.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/cm/Time.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/vt/Base.h"

namespace vnp::vt {

struct EncodedFrame {
  OSStatus status = 0;
  std::shared_ptr<cm::SampleBuffer> sample;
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
  virtual EncodedFrame encode(cv::PixelBuffer& frame, cm::Time presentationTimeStamp, cm::Time duration,
                              bool forceKeyFrame) = 0;
};

// A property value that is a number (integer or not), as a double.
const double* numberValue(const cf::Value& value, double* storage);

std::unique_ptr<FrameEncoder> makeJPEGEncoder(int width, int height);

}  // namespace vnp::vt
