// Raw H.264/HEVC elementary stream: start codes, parameter sets before every key frame, nothing else.
#pragma once

#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class AnnexBFrameWriter : public EncodedFrameWriter {
 public:
  explicit AnnexBFrameWriter(VideoStreamCodec codec) : codec_(codec) {}

  VideoStreamCodec codec() const { return codec_; }
  // One consumeData per sample; a sample that fails writes nothing.
  void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) override;

 private:
  VideoStreamCodec codec_;
};

}  // namespace vn
