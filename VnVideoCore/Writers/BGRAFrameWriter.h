// Raw pixel memory: each frame is the pixel buffer's whole memory, row padding included. Width,
// height and row stride are not in the stream.
#pragma once

#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn {

class BGRAFrameWriter : public EncodedFrameWriter {
 public:
  void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) override;
  // One consumeData of the buffer's data size, straight from its memory while it is locked.
  void write(vnp::cv::PixelBuffer& pixelBuffer, DataConsumer& consumer);
};

}  // namespace vn
