// JPEG images back to back, exactly as encoded, with nothing between them.
#pragma once

#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class MJPEGFrameWriter : public EncodedFrameWriter {
 public:
  void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) override;
  void write(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer, ControlCoreLogger& logger);
};

}  // namespace vn
